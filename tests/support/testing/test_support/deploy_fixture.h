#pragma once
// Shared pieces of the deployment tests (server, installer, cloud, commands): the
// seams of one run with a temporary folder, a console whose lines land in files, exits
// that unwind instead of ending the test, and stand-ins that record their arguments.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/console.h"
#include "server/options.h"
#include "server/run_state.h"
#include "server/seams.h"
#include "platform/listeners.h"
#include "test_support/arg_recorder.h"
#include "test_support/captured_console.h"
#include "test_support/eventually.h"
#include "test_support/files.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

namespace zelko::testing {

namespace fs = std::filesystem;

// Thrown by the test seams' exit and by the console's exit handler.
struct ExitCalled {
  int status;
};

// A killer that records what it was asked and can be told to fail.
class RecordingKiller final : public platform::ProcessKiller {
 public:
  Status open(int pid) override {
    opened.push_back(pid);
    if (pid == failOpen) return fail("no such process");
    return {};
  }
  Status terminate(int pid) override {
    terminated.push_back(pid);
    if (pid == failTerminate) return fail("access denied");
    return {};
  }
  std::vector<int> opened, terminated;
  int failOpen = -1, failTerminate = -1;
};

// Seams for one test: own options, a console writing into files, a manual clock,
// scripted standard input and HTTP answers, and exits that throw ExitCalled.
class DeployFixture : public ::testing::Test {
 protected:
  DeployFixture() {
    console_.console().setExitHandler([](int status) { throw ExitCalled{status}; });
    s.run = &run;
    s.out = &console_.console();
    s.runner = &systemProcessRunner();
    s.env = &systemEnv();
    s.clock = &clock;
    s.killer = &killer;
    s.os = OsFamily::linux;
    s.stdinFd = ::open("/dev/null", O_RDONLY);
    s.stdoutFd = console_.outFd();
    s.stdinIsConsole = [this] { return interactive; };
    s.stdinIsTerminal = [this] { return interactive; };
    s.httpGet = [this](const std::string& url, std::chrono::milliseconds) -> Result<int> {
      urls.push_back(url);
      if (answers.empty()) return fail("Get \"" + url + "\": connection refused", ErrorKind::network);
      const int code = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      if (code < 0) return fail("Get \"" + url + "\": connection refused", ErrorKind::network);
      return code;
    };
    s.isAdmin = [this] { return admin; };
    s.executablePath = [this]() -> Result<fs::path> { return exeDir / "zelko-client"; };
    s.workingDir = [this]() -> Result<fs::path> { return workDir; };
    s.exit = [](int status) { throw ExitCalled{status}; };
    fs::create_directories(exeDir);
    fs::create_directories(workDir);
  }
  ~DeployFixture() override { ::close(s.stdinFd); }

  // Standard input holding text (then the end of input).
  void setStdin(const std::string& text) {
    spit(dir / "stdin", text);
    ::close(s.stdinFd);
    s.stdinFd = ::open((dir / "stdin").c_str(), O_RDONLY);
  }
  std::string out() const { return console_.out(); }
  std::string err() const { return console_.err(); }

  // Runs fn and gives the status it exited with, or nullopt when it returned.
  template <typename Fn>
  std::optional<int> exitStatusOf(Fn&& fn) {
    try {
      fn();
    } catch (const ExitCalled& e) {
      return e.status;
    }
    return std::nullopt;
  }

  TempDir dir;
  fs::path exeDir = dir / "bin";
  fs::path workDir = dir / "cwd";
  // This test's run: its options, and what the flows settle into it.
  server::RunState run;
  server::Options& opts = run.opts;
  ManualClock clock;
  RecordingKiller killer;
  bool interactive = false;
  bool admin = true;
  std::vector<int> answers;  // HTTP status codes in turn (the last repeats; -1: no answer)
  std::vector<std::string> urls;

 private:
  CapturedConsole console_;

 protected:
  server::Seams s;
};

using Strings = std::vector<std::string>;


// The folder of stand-ins: each records its arguments (NUL-terminated) into
// <dir>/<name>.argv, prints $<NAME>_OUT and exits with $<NAME>_EXIT, NAME being the
// program's file name (ZELKO_CLIENT for the monitor).
class StandIns : public DeployFixture {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "stand-ins");
    for (std::string name : {"sudo", "powershell"}) useStandIn(dir / "stand-ins" / name, name);
    useStandIn(exeDir / "zelko-client", "monitor");
    env.prependPath((dir / "stand-ins").string());
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
      env.unset(var);
    }
    env.unset("HOME");
  }
  void useStandIn(const fs::path& path, const std::string& record) {
    installArgRecorder(path);
    env.set(argRecorderVariable(path, "ARGV"), (dir / (record + ".argv")).string());
  }
  Strings argvOf(const std::string& name) { return readRecorded(dir / (name + ".argv")); }
  bool waitForFile(const fs::path& p) {
    return eventually([&] { return fs::exists(p); }, std::chrono::seconds(5));
  }
  ScopedEnv env;
};

}  // namespace zelko::testing
