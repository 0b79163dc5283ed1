#include "server/boot_password.h"

#include <fmt/format.h>

#include "common/prompt.h"
#include "server/run_state.h"

namespace zelko::server {

void promptBootKeyPassword(const Seams& s) {
  if (s.quiet()) return;
  if (!s.stdinIsTerminal()) {
    s.out->warnLine("Non-interactive session — skipping boot key password prompt (oracle service will start degraded)");
    return;
  }
  s.out->writeOut(
      "\n  Enter your boot key password:\n"
      "  (decrypts root.key/boot.key to enable the oracle service — leave blank to skip): ");
  auto typed = readMaskedLine(s.stdinFd, s.stdoutFd);
  s.out->writeOut("\n");
  if (!typed) {
    s.out->warnLine(fmt::format("Could not read boot key password: {} — oracle service will start degraded",
                                typed.error().message()));
    return;
  }
  s.run->bootKeys.password = std::move(*typed);
  if (s.run->bootKeys.password.empty()) s.out->infoLine("No boot key password entered — oracle service will start degraded");
}

}  // namespace zelko::server
