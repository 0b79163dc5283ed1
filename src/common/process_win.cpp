// Windows process runner: CreateProcessW with a command line quoted so that every
// argument arrives whole, and no console window for the children.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/process.h"
#include "common/windows_text.h"

namespace zelko {
namespace {

Error lastError(std::string_view context) {
  const DWORD code = ::GetLastError();
  wchar_t* text = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text ? narrow(text) : "error " + std::to_string(code);
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) message.pop_back();
  // A missing working folder comes back as ERROR_DIRECTORY from CreateProcessW.
  ErrorKind kind = (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY)
                       ? ErrorKind::notFound
                   : code == ERROR_ACCESS_DENIED                                   ? ErrorKind::permission
                                                                                   : ErrorKind::generic;
  return Error(std::string(context) + ": " + message, kind, int(code));
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    reset();
    h = std::exchange(o.h, nullptr);
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h) ::CloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

// A pipe whose child end is inheritable and whose parent end is not.
Result<std::pair<Handle, Handle>> makePipe(bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return std::unexpected(lastError("pipe"));
  Handle read(r), write(w);
  ::SetHandleInformation(childReads ? write.h : read.h, HANDLE_FLAG_INHERIT, 0);
  return std::pair{std::move(read), std::move(write)};
}

Handle openNul(bool forWrite) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", forWrite ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &sa, OPEN_EXISTING, 0, nullptr));
}

// The environment block: this process's variables with the extra entries replacing
// or adding to them (names compared without case, as Windows does).
std::wstring environmentBlock(const ProcessSpec& spec) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      const auto name = entry.substr(0, entry.find(L'=', 1));
      bool replaced = false;
      for (const auto& [k, v] : spec.extraEnv) replaced = replaced || _wcsicmp(widen(k).c_str(), name.c_str()) == 0;
      if (!replaced) entries.push_back(entry);
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : spec.extraEnv) entries.push_back(widen(k + "=" + v));
  std::wstring block;
  for (const auto& e : entries) block.append(e).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

class WinProcess final : public Process {
 public:
  WinProcess(PROCESS_INFORMATION pi, bool ownGroup, Handle in, Handle out, Handle err, Handle job,
             std::size_t captureLimit)
      : process_(pi.hProcess),
        pid_(int(pi.dwProcessId)),
        ownGroup_(ownGroup),
        in_(std::move(in)),
        job_(std::move(job)),
        captureLimit_(captureLimit) {
    ::CloseHandle(pi.hThread);
    if (out) readers_.emplace_back([this, h = std::move(out)] { pump(h.h, true); });
    if (err) readers_.emplace_back([this, h = std::move(err)] { pump(h.h, false); });
    openReaders_ = int(readers_.size());
  }
  ~WinProcess() override {
    if (!waited_) kill();
    for (auto& t : readers_) t.join();
  }

  int pid() const override { return pid_; }

  Status writeStdin(std::string_view data) override {
    if (!in_) return fail("write to process input: input is not a pipe or is closed");
    while (!data.empty()) {
      DWORD n = 0;
      if (!::WriteFile(in_.h, data.data(), DWORD(data.size()), &n, nullptr)) return std::unexpected(lastError("write to process input"));
      data.remove_prefix(n);
    }
    return {};
  }
  void closeStdin() override { in_.reset(); }

  Result<std::optional<std::string>> read(const Context& ctx) override {
    std::unique_lock lock(mu_);
    while (out_.empty() && openReaders_ > 0) {
      if (auto e = ctx.err()) return std::unexpected(*e);
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (out_.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::exchange(out_, {}));
  }

  Result<ProcessResult> wait(const Context& ctx) override {
    bool cancelled = false;
    while (::WaitForSingleObject(process_.h, 20) == WAIT_TIMEOUT) {
      if (!cancelled && ctx.done()) {
        kill();
        cancelled = true;
      }
    }
    for (auto& t : readers_) t.join();
    readers_.clear();
    waited_ = true;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.h, &code);
    ProcessResult r;
    r.exitCode = int(code);
    std::lock_guard lock(mu_);
    r.out = std::exchange(out_, {});
    r.err = std::exchange(err_, {});
    if (cancelled) {
      if (auto e = ctx.err()) return std::unexpected(*e);
    }
    if (overflow_) return std::unexpected(captureOverflowError(captureLimit_));
    return r;
  }

  void kill() override {
    if (job_) ::TerminateJobObject(job_.h, 1);
    else ::TerminateProcess(process_.h, 1);
  }
  void interrupt() override {
    // Ctrl-Break reaches a child started in its own process group; others are ended.
    if (!ownGroup_ || !::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(pid_))) kill();
  }

 private:
  void pump(HANDLE h, bool isOut) {
    char buf[16384];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(mu_);
      if (!appendCaptured(isOut ? out_ : err_, std::string_view(buf, n), captureLimit_)) overflow_ = true;
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    --openReaders_;
    cv_.notify_all();
  }

  Handle process_;
  int pid_;
  bool ownGroup_;
  Handle in_;
  Handle job_;
  std::size_t captureLimit_;
  std::vector<std::thread> readers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  int openReaders_ = 0;
  bool overflow_ = false;  // guarded by mu_
  bool waited_ = false;
};

class WinRunner final : public ProcessRunner {
 public:
  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override { return launch(spec, nullptr); }

  Result<int> startDetached(const ProcessSpec& spec) override {
    int pid = 0;
    auto p = launch(spec, &pid);
    if (!p) return std::unexpected(p.error());
    return pid;
  }

 private:
  // With detachedPid the child is left to run on its own and only its id is given.
  Result<std::unique_ptr<Process>> launch(const ProcessSpec& spec, int* detachedPid) {
    const bool detached = detachedPid != nullptr;
    auto resolved = lookPath(spec.program);
    if (!resolved) return std::unexpected(resolved.error());
    Handle childIn, childOut, childErr, parentIn, parentOut, parentErr;
    if (detached || spec.stdinMode == StdinMode::none) childIn = openNul(false);
    else if (spec.stdinMode == StdinMode::inherit) childIn = Handle(nullptr);
    else {
      auto p = makePipe(true);
      if (!p) return std::unexpected(p.error());
      childIn = std::move(p->first);
      parentIn = std::move(p->second);
    }
    auto setupOut = [&](OutputMode mode, Handle& child, Handle& parent) -> Status {
      if (detached || mode == OutputMode::discard) child = openNul(true);
      else if (mode == OutputMode::capture) {
        auto p = makePipe(false);
        if (!p) return std::unexpected(p.error());
        parent = std::move(p->first);
        child = std::move(p->second);
      }
      return {};
    };
    const OutputMode outMode = spec.stdoutMode == OutputMode::merge ? OutputMode::capture : spec.stdoutMode;
    if (auto st = setupOut(outMode, childOut, parentOut); !st) return std::unexpected(st.error());
    const bool merge = spec.stderrMode == OutputMode::merge && !detached;
    if (!merge) {
      if (auto st = setupOut(spec.stderrMode, childErr, parentErr); !st) return std::unexpected(st.error());
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn ? childIn.h : ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = childOut ? childOut.h : ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = merge ? si.hStdOutput : (childErr ? childErr.h : ::GetStdHandle(STD_ERROR_HANDLE));

    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
    const bool ownGroup = detached || spec.newProcessGroup || spec.newSession;
    if (ownGroup) flags |= CREATE_NEW_PROCESS_GROUP;
    if (detached) flags = (flags & ~DWORD(CREATE_NO_WINDOW)) | DETACHED_PROCESS;
    if (!detached) flags |= CREATE_SUSPENDED;

    std::wstring cmdline = widen(windowsCommandLine(spec.program, spec.args));
    std::wstring env = environmentBlock(spec);
    std::wstring app = widen(*resolved);
    std::wstring dir = spec.workDir ? widen(*spec.workDir) : std::wstring();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, env.data(),
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
      return std::unexpected(lastError("fork/exec " + *resolved));
    }
    if (detached) {
      *detachedPid = int(pi.dwProcessId);
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
      return std::unique_ptr<Process>();
    }
    Handle job;
    {
      // A job object lets kill() end the whole tree the child starts.
      job = Handle(::CreateJobObjectW(nullptr, nullptr));
      if (job) ::AssignProcessToJobObject(job.h, pi.hProcess);
      ::ResumeThread(pi.hThread);
    }
    return std::unique_ptr<Process>(new WinProcess(pi, ownGroup, std::move(parentIn), std::move(parentOut),
                                                   std::move(parentErr), std::move(job), spec.captureLimit));
  }
};

bool isExecutableFile(const std::string& path) {
  const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

ProcessRunner& systemProcessRunner() {
  static WinRunner runner;
  return runner;
}

Result<std::string> lookPath(std::string_view name, const Env& env) {
  LookPathRules rules{';', true, env.get("PATHEXT")};
  return lookPathIn(name, env.get("PATH"), rules, isExecutableFile);
}

}  // namespace zelko
