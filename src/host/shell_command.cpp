#include "host/host_shell.h"

namespace zelko::host {

HostShellCommand hostShellCommand(OsFamily os) {
  if (os == OsFamily::windows) return {"cmd.exe", {}, {}, false};
  return {"/bin/sh", {"-i", "+m"}, {{"PS1", ""}, {"PS2", ""}, {"ENV", ""}}, true};
}

ConsoleControlEvent windowsShellInterrupt(int pid) {
  constexpr unsigned long ctrlCEvent = 0;
  constexpr unsigned long everyProcessOnTheConsole = 0;
  return {ctrlCEvent, everyProcessOnTheConsole, static_cast<unsigned long>(pid)};
}

}  // namespace zelko::host
