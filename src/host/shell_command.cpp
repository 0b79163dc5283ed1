#include "host/host_shell.h"

namespace zelko::host {

HostShellCommand hostShellCommand(OsFamily os) {
  if (os == OsFamily::windows) return {"cmd.exe", {}, {}};
  return {"/bin/sh", {"-i", "+m"}, {{"PS1", ""}, {"PS2", ""}, {"ENV", ""}}};
}

ConsoleControlEvent windowsShellInterrupt(int pid) {
  constexpr unsigned long ctrlBreakEvent = 1;
  return {ctrlBreakEvent, static_cast<unsigned long>(pid)};
}

}  // namespace zelko::host
