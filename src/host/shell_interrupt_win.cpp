#include <windows.h>

#include "host/host_shell.h"

namespace zelko::host {

Status deliverShellInterrupt(int pid) {
  const auto event = windowsShellInterrupt(pid);
  if (!GenerateConsoleCtrlEvent(event.event, event.processGroupId)) {
    return fail("interrupt host terminal: GenerateConsoleCtrlEvent failed with error " +
                std::to_string(GetLastError()));
  }
  return {};
}

}  // namespace zelko::host
