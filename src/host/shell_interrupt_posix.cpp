#include <signal.h>

#include <cerrno>

#include "host/host_shell.h"

namespace zelko::host {

Status deliverShellInterrupt(int pid) {
  if (pid <= 0) return fail("interrupt host terminal: no process");
  if (::kill(-pid, SIGINT) != 0) return std::unexpected(errnoError("interrupt host terminal", errno));
  return {};
}

}  // namespace zelko::host
