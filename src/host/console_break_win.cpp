// zelko-console-break <pid>: raises Ctrl+Break in the process group of the host shell.
// A console event reaches only processes on the sender's console, and the desktop
// program has none (it is built for the GUI subsystem and never opens or attaches to a
// console), while the shell runs on a hidden console of its own. This helper, started
// by the desktop program for each approved interrupt, attaches to the shell's console,
// raises the event for the shell's group (the shell and the command it runs) and ends.
// It is not in that group, and ignores the event should it reach it. On failure it
// writes the reason to standard error and ends with status 1 (2: bad arguments).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

BOOL WINAPI ignoreEvent(DWORD) { return TRUE; }

int failWith(const char* what) {
  std::fprintf(stderr, "%s failed with error %lu\n", what, static_cast<unsigned long>(::GetLastError()));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelko-console-break <process id>\n");
    return 2;
  }
  const std::string text = argv[1];
  char* end = nullptr;
  const unsigned long long pid = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || text.front() < '0' || text.front() > '9' || pid == 0 || pid > 0xffffffffull) {
    std::fprintf(stderr, "not a process id: %s\n", argv[1]);
    return 2;
  }
  ::FreeConsole();
  if (!::AttachConsole(static_cast<DWORD>(pid))) return failWith("AttachConsole");
  ::SetConsoleCtrlHandler(ignoreEvent, TRUE);
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid))) {
    return failWith("GenerateConsoleCtrlEvent");
  }
  ::FreeConsole();
  return 0;
}
