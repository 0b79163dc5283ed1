// zelko-console-interrupt <pid>: presses the interrupt key (Ctrl+C) on the console of
// the host shell. A console event reaches only processes on the sender's console, and
// the desktop program has none (it is built for the GUI subsystem and never opens or
// attaches to a console), while the shell runs on a hidden console of its own. This
// helper, started by the desktop program for each approved interrupt, attaches to that
// console, raises Ctrl+C for every process on it (the shell and the command it runs,
// as the key would) and ends. It ignores the event itself. On failure it writes the
// reason to standard error and ends with status 1 (2: bad arguments).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int failWith(const char* what) {
  std::fprintf(stderr, "%s failed with error %lu\n", what, static_cast<unsigned long>(::GetLastError()));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelko-console-interrupt <process id>\n");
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
  // Ctrl+C is ignored here from now on; the event below is for the others on the console.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  // Group 0: every process attached to the console, which is what the key reaches.
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return failWith("GenerateConsoleCtrlEvent");
  ::FreeConsole();
  return 0;
}
