#pragma once
// Runs the real executable the way an unlucky user would, and measures how it ended:
// exit status, wall time, peak memory (the child's VmHWM, through wait4) and whether
// it had to be killed because it passed the test's limit. The child gets a process
// group of its own so that a kill at the limit also ends anything it started.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/files.h"
#include "test_support/processes.h"

namespace zelko::hostile {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  bool hitLimit = false;  // still running at the limit: killed by the test
  std::chrono::milliseconds elapsed{0};
  long peakKiB = 0;  // VmHWM
  std::string out;
  std::string err;
};

using zelko::testing::processAlive;
using zelko::testing::slurp;

// Sanitizer builds map shadow memory and hold freed blocks in quarantine, so the same
// run peaks a few times higher there; the caps are scaled by this and stay far below
// what a runaway read of /dev/zero or a flood would reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr long kPeakScale = 4;
#else
inline constexpr long kPeakScale = 1;
#endif
// Far above what the command line (a few MiB) and the monitor need, far below what
// reading /dev/zero or a flood for a test's limit would take.
inline constexpr long kCommandLinePeakKiB = 64 * 1024 * kPeakScale;
inline constexpr long kMonitorPeakKiB = 256 * 1024 * kPeakScale;

class BoundedChild {
 public:
  // argv[0] is the program path. env entries replace or add to this process's
  // environment; an empty value removes the variable. stdoutFd, when given, is the
  // child's standard output instead of a file the test reads back.
  BoundedChild(std::vector<std::string> argv, std::map<std::string, std::string> env, const fs::path& scratch,
               int stdoutFd = -1)
      : outPath_(scratch / "child.out"), errPath_(scratch / "child.err") {
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (!env.contains(entry.substr(0, entry.find('=')))) envStore.push_back(entry);
    }
    for (const auto& [k, v] : env) {
      if (!v.empty()) envStore.push_back(k + "=" + v);
    }
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = stdoutFd >= 0 ? stdoutFd : ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(in);
    ::close(err);
    if (stdoutFd < 0) ::close(out);
  }
  ~BoundedChild() {
    if (!reaped_) finish(std::chrono::milliseconds(0));
  }
  BoundedChild(const BoundedChild&) = delete;
  BoundedChild& operator=(const BoundedChild&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // True once the child has installed a handler for sig (its SigCgt mask in /proc);
  // before that a signal would end it with the default action instead. A slow start
  // (a sanitizer build, a busy machine) must not pass for a failure to quit cleanly.
  bool waitUntilCatching(int sig, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto statusPath = "/proc/" + std::to_string(pid_) + "/status";
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream status(statusPath);
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        if (caught & (1ULL << (sig - 1))) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits up to limit for the exit; past it the group is killed and hitLimit set.
  Outcome finish(std::chrono::milliseconds limit) {
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    rusage usage{};
    while (true) {
      const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        o.hitLimit = true;
        ::kill(-pid_, SIGKILL);
        ::wait4(pid_, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped_ = true;
    o.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    o.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.out = slurp(outPath_);
    o.err = slurp(errPath_);
    return o;
  }

 private:
  fs::path outPath_;
  fs::path errPath_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::chrono::steady_clock::time_point started_;
};

inline Outcome runBounded(std::vector<std::string> argv, std::map<std::string, std::string> env, const fs::path& scratch,
                          std::chrono::milliseconds limit) {
  BoundedChild child(std::move(argv), std::move(env), scratch);
  return child.finish(limit);
}

}  // namespace zelko::hostile
