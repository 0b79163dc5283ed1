// POSIX process runner: fork and execve with the argument vector as given.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/process.h"

extern char** environ;

namespace zelko {
namespace {

void ignoreSigpipeOnce() {
  static std::once_flag once;
  // A child that closes its input early must give EPIPE, not end this process.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

Result<std::pair<Fd, Fd>> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errnoError("pipe", errno));
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

int openNull(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

// Everything the child needs, prepared before fork so the child only makes
// async-signal-safe calls.
struct ExecPlan {
  std::string path;
  std::vector<std::string> argStore;
  std::vector<std::string> envStore;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecPlan(std::string resolved, const ProcessSpec& spec) : path(std::move(resolved)) {
    argStore.push_back(spec.program);
    argStore.insert(argStore.end(), spec.args.begin(), spec.args.end());
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      const auto name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& [k, v] : spec.extraEnv) replaced = replaced || k == name;
      if (!replaced) envStore.emplace_back(entry);
    }
    for (const auto& [k, v] : spec.extraEnv) envStore.push_back(k + "=" + v);
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, bool ownGroup, Fd in, Fd out, Fd err, std::size_t captureLimit)
      : pid_(pid),
        ownGroup_(ownGroup),
        in_(std::move(in)),
        out_(std::move(out)),
        err_(std::move(err)),
        captureLimit_(captureLimit) {
    if (out_) ::fcntl(out_.fd, F_SETFL, ::fcntl(out_.fd, F_GETFL) | O_NONBLOCK);
    if (err_) ::fcntl(err_.fd, F_SETFL, ::fcntl(err_.fd, F_GETFL) | O_NONBLOCK);
  }

  ~PosixProcess() override {
    if (!reaped_) {
      kill();
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  int pid() const override { return pid_; }

  Status writeStdin(std::string_view data) override {
    if (!in_) return fail("write to process input: input is not a pipe or is closed");
    while (!data.empty()) {
      auto n = ::write(in_.fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errnoError("write to process input", errno));
      }
      data.remove_prefix(std::size_t(n));
    }
    return {};
  }

  void closeStdin() override { in_.reset(); }

  Result<std::optional<std::string>> read(const Context& ctx) override {
    while (out_ || err_) {
      if (auto e = ctx.err()) return std::unexpected(*e);
      pollOnce(50, true);
      if (!pendingOut_.empty()) return std::optional<std::string>(std::exchange(pendingOut_, {}));
    }
    if (!pendingOut_.empty()) return std::optional<std::string>(std::exchange(pendingOut_, {}));
    return std::optional<std::string>();
  }

  Result<ProcessResult> wait(const Context& ctx) override {
    ProcessResult result;
    bool cancelled = false;
    while (!reaped_) {
      if (!cancelled && ctx.done()) {
        kill();
        cancelled = true;
      }
      if (out_ || err_) {
        pollOnce(20);
        // The child may have exited while a grandchild still holds the pipes open.
        if (!reaped_ && tryReap(false)) drainAvailable();
      } else {
        if (!tryReap(false)) {
          if (!cancelled) ctx.sleepFor(std::chrono::milliseconds(5));
          else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    }
    // Standard input is left to closeStdin and the destructor: run()'s writer thread
    // may still be using it, and closing it here could close a descriptor number that
    // another thread has opened again meanwhile.
    out_.reset();
    err_.reset();
    result.exitCode = exitCode_;
    result.signal = signal_;
    result.out = std::exchange(pendingOut_, {});
    result.err = std::exchange(pendingErr_, {});
    if (cancelled) {
      if (auto e = ctx.err()) return std::unexpected(*e);
    }
    if (overflow_) return std::unexpected(captureOverflowError(captureLimit_));
    return result;
  }

  void kill() override { sendSignal(SIGKILL); }
  void interrupt() override { sendSignal(SIGINT); }

 private:
  void sendSignal(int sig) {
    if (reaped_) return;
    if (ownGroup_) ::kill(-pid_, sig);
    else ::kill(pid_, sig);
  }

  bool tryReap(bool block) {
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    reaped_ = true;
    if (WIFEXITED(status)) {
      exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exitCode_ = -1;
      signal_ = WTERMSIG(status);
    }
    return true;
  }

  // Reads what is available now, without waiting, and closes the pipes.
  void drainAvailable() {
    readFrom(out_, pendingOut_);
    readFrom(err_, pendingErr_);
    out_.reset();
    err_.reset();
  }

  // Appends what fd has; closes it at end of file. Beyond the capture limit output is
  // dropped, unless holdBack: then it stays in the pipe until read() hands out what is held.
  void readFrom(Fd& fd, std::string& into, bool holdBack = false) {
    if (!fd) return;
    char buf[16384];
    while (true) {
      std::size_t want = sizeof buf;
      if (holdBack) {
        if (into.size() >= captureLimit_) return;
        want = std::min(want, captureLimit_ - into.size());
      }
      auto n = ::read(fd.fd, buf, want);
      if (n > 0) {
        if (!appendCaptured(into, std::string_view(buf, std::size_t(n)), captureLimit_)) overflow_ = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();
      return;
    }
  }

  void pollOnce(int timeoutMs, bool holdBackOutput = false) {
    pollfd fds[2];
    int n = 0;
    if (out_) fds[n++] = {out_.fd, POLLIN, 0};
    if (err_) fds[n++] = {err_.fd, POLLIN, 0};
    if (n == 0) return;
    int r = ::poll(fds, nfds_t(n), timeoutMs);
    if (r <= 0) return;
    readFrom(out_, pendingOut_, holdBackOutput);
    readFrom(err_, pendingErr_);
  }

  pid_t pid_;
  bool ownGroup_;
  Fd in_, out_, err_;
  std::string pendingOut_, pendingErr_;
  std::size_t captureLimit_;
  bool overflow_ = false;
  bool reaped_ = false;
  int exitCode_ = -1;
  int signal_ = 0;
};

class PosixRunner final : public ProcessRunner {
 public:
  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override {
    ignoreSigpipeOnce();
    auto resolved = lookPath(spec.program);
    if (!resolved) return std::unexpected(resolved.error());
    ExecPlan plan(*resolved, spec);

    Fd childIn, childOut, childErr, parentIn, parentOut, parentErr;
    switch (spec.stdinMode) {
      case StdinMode::none: childIn = Fd(openNull(O_RDONLY)); break;
      case StdinMode::inherit: break;
      case StdinMode::pipe: {
        auto p = makePipe();
        if (!p) return std::unexpected(p.error());
        childIn = std::move(p->first);
        parentIn = std::move(p->second);
        break;
      }
    }
    auto setupOut = [](OutputMode mode, Fd& child, Fd& parent) -> Status {
      if (mode == OutputMode::discard) child = Fd(openNull(O_WRONLY));
      if (mode == OutputMode::capture) {
        auto p = makePipe();
        if (!p) return std::unexpected(p.error());
        parent = std::move(p->first);
        child = std::move(p->second);
      }
      return {};
    };
    if (auto st = setupOut(spec.stdoutMode == OutputMode::merge ? OutputMode::capture : spec.stdoutMode,
                           childOut, parentOut);
        !st)
      return std::unexpected(st.error());
    if (spec.stderrMode != OutputMode::merge) {
      if (auto st = setupOut(spec.stderrMode, childErr, parentErr); !st) return std::unexpected(st.error());
    }
    auto execPipe = makePipe();
    if (!execPipe) return std::unexpected(execPipe.error());

    const bool mergeErr = spec.stderrMode == OutputMode::merge;
    const char* workDir = spec.workDir ? spec.workDir->c_str() : nullptr;
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errnoError("fork", errno));
    if (pid == 0) {
      // Child: async-signal-safe calls only.
      sigset_t none;
      sigemptyset(&none);
      ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      if (spec.newSession) ::setsid();
      else if (spec.newProcessGroup) ::setpgid(0, 0);
      if (childIn) ::dup2(childIn.fd, 0);
      if (childOut) ::dup2(childOut.fd, 1);
      if (mergeErr) ::dup2(1, 2);
      else if (childErr) ::dup2(childErr.fd, 2);
      if (workDir != nullptr && ::chdir(workDir) != 0) {
        int e = errno;
        (void)!::write(execPipe->second.fd, &e, sizeof e);
        ::_exit(127);
      }
      ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
      int e = errno;
      (void)!::write(execPipe->second.fd, &e, sizeof e);
      ::_exit(127);
    }
    execPipe->second.reset();
    childIn.reset();
    childOut.reset();
    childErr.reset();
    int childErrno = 0;
    ssize_t n;
    do {
      n = ::read(execPipe->first.fd, &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof childErrno) {
      int status;
      ::waitpid(pid, &status, 0);
      if (workDir != nullptr && childErrno == ENOENT) {
        return std::unexpected(errnoError("chdir " + *spec.workDir, childErrno));
      }
      return std::unexpected(errnoError("fork/exec " + plan.path, childErrno));
    }
    return std::unique_ptr<Process>(new PosixProcess(pid, spec.newProcessGroup || spec.newSession,
                                                     std::move(parentIn), std::move(parentOut),
                                                     std::move(parentErr), spec.captureLimit));
  }

  Result<int> startDetached(const ProcessSpec& spec) override {
    auto resolved = lookPath(spec.program);
    if (!resolved) return std::unexpected(resolved.error());
    ExecPlan plan(*resolved, spec);
    Fd devNullIn(openNull(O_RDONLY));
    Fd devNullOut(openNull(O_WRONLY));
    auto report = makePipe();  // the grandchild's pid, then an exec errno if any
    if (!report) return std::unexpected(report.error());
    const char* workDir = spec.workDir ? spec.workDir->c_str() : nullptr;

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errnoError("fork", errno));
    if (pid == 0) {
      ::setsid();
      pid_t grandchild = ::fork();
      if (grandchild != 0) {
        // The intermediate child exits at once so the grandchild is never a zombie of ours.
        int value = grandchild < 0 ? -errno : int(grandchild);
        (void)!::write(report->second.fd, &value, sizeof value);
        ::_exit(0);
      }
      sigset_t none;
      sigemptyset(&none);
      ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(devNullIn.fd, 0);
      ::dup2(devNullOut.fd, 1);
      ::dup2(devNullOut.fd, 2);
      if (workDir != nullptr && ::chdir(workDir) != 0) ::_exit(127);
      ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
      int e = errno;
      (void)!::write(report->second.fd, &e, sizeof e);
      ::_exit(127);
    }
    report->second.reset();
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int values[2] = {0, 0};
    std::size_t got = 0;
    while (got < sizeof values) {
      auto n = ::read(report->first.fd, reinterpret_cast<char*>(values) + got, sizeof values - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
    }
    if (got < sizeof(int)) return fail("start " + plan.path + ": no report from the child");
    if (values[0] < 0) return std::unexpected(errnoError("fork", -values[0]));
    if (got == sizeof values) return std::unexpected(errnoError("fork/exec " + plan.path, values[1]));
    return values[0];
  }
};

}  // namespace

ProcessRunner& systemProcessRunner() {
  static PosixRunner runner;
  return runner;
}

Result<std::string> lookPath(std::string_view name, const Env& env) {
  return lookPathIn(name, env.get("PATH"), LookPathRules{}, isExecutableFile);
}

}  // namespace zelko
