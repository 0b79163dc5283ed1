#include "server/health.h"

#include <fmt/format.h>

#include "common/text.h"

namespace zelko::server {

Status waitForHealth(const std::string& address, std::chrono::seconds limit, const Seams& s) {
  const auto deadline = s.clock->now() + limit;
  int dots = 0;
  const auto endDots = [&] {
    if (!s.quiet() && dots > 0) s.out->writeOut("\n");
  };
  while (s.clock->now() < deadline) {
    auto status = s.httpGet(address, std::chrono::seconds(5));
    if (status && *status == 200) {
      endDots();
      return {};
    }
    if (!s.quiet()) {
      s.out->writeOut(".");
      if (++dots % 60 == 0) s.out->writeOut("\n");
    }
    s.clock->sleep(std::chrono::seconds(2));
  }
  endDots();
  return fail(fmt::format("health check at {} did not return 200 within {}", address, formatDuration(limit)),
              ErrorKind::deadlineExceeded);
}

}  // namespace zelko::server
