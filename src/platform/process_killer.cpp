#include <fmt/format.h>

#include "platform/listeners.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>

#include <cerrno>
#endif

namespace zelko::platform {

namespace {

#if defined(_WIN32)
Error lastError(std::string_view what) {
  const DWORD code = ::GetLastError();
  return Error(fmt::format("{}: Windows error {}", what, code),
               code == ERROR_ACCESS_DENIED ? ErrorKind::permission : ErrorKind::generic, int(code));
}

class WindowsKiller final : public ProcessKiller {
 public:
  Status open(int pid) override {
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (h == nullptr) return std::unexpected(lastError("OpenProcess"));
    ::CloseHandle(h);
    return {};
  }
  Status terminate(int pid) override {
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (h == nullptr) return std::unexpected(lastError("OpenProcess"));
    const BOOL done = ::TerminateProcess(h, 1);
    Status st = done ? Status{} : Status(std::unexpected(lastError("TerminateProcess")));
    ::CloseHandle(h);
    return st;
  }
};
#else
class PosixKiller final : public ProcessKiller {
 public:
  // Signal 0 checks that the process exists and that we may signal it.
  Status open(int pid) override {
    if (pid <= 0) return fail(fmt::format("invalid process id {}", pid));
    if (::kill(pid_t(pid), 0) != 0) return std::unexpected(errnoError("find process", errno));
    return {};
  }
  Status terminate(int pid) override {
    if (pid <= 0) return fail(fmt::format("invalid process id {}", pid));
    if (::kill(pid_t(pid), SIGKILL) != 0) return std::unexpected(errnoError("kill", errno));
    return {};
  }
};
#endif

}  // namespace

ProcessKiller& systemProcessKiller() {
#if defined(_WIN32)
  static WindowsKiller killer;
#else
  static PosixKiller killer;
#endif
  return killer;
}

}  // namespace zelko::platform
