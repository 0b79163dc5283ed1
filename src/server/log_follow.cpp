#include "server/log_follow.h"

#include <fmt/format.h>

#include "common/text.h"

namespace zelko::server {

Status followUntilMarker(Process& proc, std::string_view marker, const std::function<void(std::string_view)>& write) {
  std::string pending;  // the start of a line whose line feed has not come yet
  std::string batch;    // the whole lines of one chunk, written in one go
  pending.reserve(64 * 1024);
  const auto tooLong = [&] {
    if (!batch.empty()) write(batch);
    return fail("read container log: line longer than 1 MiB");
  };
  const auto takeLine = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    batch.append(line).push_back('\n');
    return line.find(marker) != std::string_view::npos;
  };
  while (true) {
    auto chunk = proc.read(Context::background());
    if (!chunk) return std::unexpected(Error::wrap("read container log", chunk.error()));
    if (!*chunk) break;
    const std::string_view data = **chunk;
    batch.clear();
    bool seen = false;
    std::size_t pos = 0;
    while (pos < data.size() && !seen) {
      const auto nl = data.find('\n', pos);
      if (nl == std::string_view::npos) {
        pending.append(data.substr(pos));
        if (pending.size() > kMaxLogLine) return tooLong();
        break;
      }
      const auto piece = data.substr(pos, nl - pos);
      if (pending.size() + piece.size() > kMaxLogLine) return tooLong();
      if (pending.empty()) {
        seen = takeLine(piece);
      } else {
        pending.append(piece);
        seen = takeLine(pending);
        pending.clear();
      }
      pos = nl + 1;
    }
    if (!batch.empty()) write(batch);
    if (seen) return {};
  }
  if (!pending.empty()) {
    // The last line of a log that ended without a line feed still counts.
    batch.clear();
    const bool seen = takeLine(pending);
    write(batch);
    if (seen) return {};
  }
  return fail(fmt::format("readiness marker {} not observed", quote(marker)));
}

}  // namespace zelko::server
