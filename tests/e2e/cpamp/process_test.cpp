// The running tool: adopting one that answers, the owned child started and stopped, and
// the cleanup that ends the tool's processes by pid file and by command line.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cpamp_fixture.h"
#include "test_support/loopback.h"

namespace zelko::cpamp::test {
namespace {

using zelko::testing::loopbackAnswers;

// Puts the stand-in tool (or any program) at dir/runtime/<sub>/<name> with its settings.
fs::path placeTool(const fs::path& dir, const std::string& sub, const std::string& name, const fs::path& program,
                   const std::string& conf = "") {
  const fs::path folder = dir / "runtime" / sub;
  fs::create_directories(folder);
  const fs::path tool = folder / name;
  fs::copy_file(program, tool, fs::copy_options::overwrite_existing);
  if (!conf.empty()) std::ofstream(folder / "stand-in.conf") << conf;
  return tool;
}

std::string confFor(int port, int status, bool ignoreTerm = false) {
  return "port=" + std::to_string(port) + "\nstatus=" + std::to_string(status) +
         "\nignore_term=" + (ignoreTerm ? "1" : "0") + "\n";
}

TEST_F(CpampTest, UrlNamesThePortOfTheDesign) {
  EXPECT_EQ(newCPAMPProcess(installDir_)->URL(), "http://127.0.0.1:18317/management.html");
  EXPECT_EQ(newCPAMPProcess(installDir_, seams_)->URL(),
            "http://127.0.0.1:" + std::to_string(seams_.port) + "/management.html");
}

// A tool running from elsewhere, so that the record's own directory has nothing to launch.
TEST_F(CpampTest, StartAdoptsAToolAnsweringBelow500AndRefusesOtherwise) {
  struct Case {
    const char* name;
    int status;  // 0: a listener that never answers
    bool adopted;
  };
  for (const Case& c : {Case{"404 is an answer", 404, true}, Case{"200", 200, true},
                        Case{"503 is not", 503, false}, Case{"silence is not", 0, false}}) {
    SCOPED_TRACE(c.name);
    const int port = zelko::testing::freePort();
    seams_.port = port;
    // Only the silent listener waits the probe's whole limit out.
    seams_.healthTimeout = c.status > 0 ? 5s : 300ms;
    std::unique_ptr<Process> tool;
    int silent = -1;
    if (c.status > 0) {
      TempDir elsewhere("cpamp-elsewhere");
      const auto program = placeTool(elsewhere.path(), "v1", "cpa-manager-plus", zelko::testing::standInToolPath(),
                                     confFor(port, c.status));
      auto started = systemProcessRunner().start(
          makeSpec(program.string(), {}, StdinMode::none, OutputMode::discard, OutputMode::discard));
      ASSERT_TRUE(started);
      tool = std::move(*started);
      ASSERT_TRUE(eventually([&] { return loopbackAnswers(port); }));
    } else {
      silent = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(::listen(silent, 4), 0);
    }
    auto record = newCPAMPProcess(installDir_, seams_);
    const auto started = record->Start(Context::background());
    if (c.adopted) {
      ASSERT_TRUE(started) << started.error().message();
      EXPECT_TRUE(record->Running());
      EXPECT_FALSE(record->owned());
      EXPECT_TRUE(record->Start(Context::background())) << "a second Start changes nothing";
      EXPECT_TRUE(record->Stop(Context::background()));
      EXPECT_FALSE(record->Running());
      EXPECT_TRUE(loopbackAnswers(port)) << "an adopted tool is left running";
    } else {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().message(), kNotSupported);
      EXPECT_FALSE(record->Running());
    }
    if (silent >= 0) ::close(silent);
  }
}

TEST_F(CpampTest, InstalledToolRunsAsAnOwnedChildUntilStopped) {
  serveInstaller(script());
  LineRecorder lines;
  ASSERT_TRUE(install(lines));

  auto record = newCPAMPProcess(installDir_, seams_);
  ASSERT_FALSE(record->healthy(Context::background()));
  const auto started = record->Start(Context::background());
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_TRUE(record->Running());
  EXPECT_TRUE(record->owned());
  const auto pid = record->childPid();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(processAlive(*pid));
  EXPECT_TRUE(record->healthy(Context::background()));
  EXPECT_EQ(::getpgid(*pid), *pid) << "the tool leads a process group of its own";

  ASSERT_TRUE(record->Stop(Context::background()));
  EXPECT_FALSE(record->Running());
  EXPECT_FALSE(record->owned());
  EXPECT_FALSE(record->childPid());
  EXPECT_FALSE(processAlive(*pid));
  EXPECT_FALSE(record->healthy(Context::background()));
}

TEST_F(CpampTest, StopKillsAChildThatIgnoresTheTerminateSignal) {
  auto s = script();
  s.ignoreTerm = true;
  serveInstaller(s);
  LineRecorder lines;
  ASSERT_TRUE(install(lines));
  seams_.stopGrace = 300ms;
  auto record = newCPAMPProcess(installDir_, seams_);
  ASSERT_TRUE(record->Start(Context::background()));
  const int pid = *record->childPid();
  ASSERT_TRUE(record->Stop(Context::background()));
  EXPECT_FALSE(processAlive(pid));
  EXPECT_FALSE(record->Running());
}

TEST_F(CpampTest, StopGivesTheContextsErrorAndTheCleanupStillFindsTheTool) {
  auto s = script();
  s.ignoreTerm = true;
  serveInstaller(s);
  LineRecorder lines;
  ASSERT_TRUE(install(lines));
  auto record = newCPAMPProcess(installDir_, seams_);
  ASSERT_TRUE(record->Start(Context::background()));
  const int pid = *record->childPid();
  auto ctx = Context::withTimeout(Context::background(), 200ms);
  const auto stopped = record->Stop(ctx);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(ErrorKind::deadlineExceeded));
  EXPECT_FALSE(record->Running());
  EXPECT_FALSE(record->owned()) << "the child is forgotten";
  EXPECT_TRUE(processAlive(pid)) << "it ignores the terminate signal";

  // Its command line is what the cleanup pattern looks for.
  killCPAMPProcess(installDir_, seams_);
  EXPECT_TRUE(eventually([&] { return !processAlive(pid); }));
}

TEST_F(CpampTest, StartReportsAToolThatEndsBeforeAnswering) {
  // No port in its settings: the stand-in tool gives up at once with status 2.
  const auto tool = placeTool(installDir_, "v1", "cpa-manager-plus", zelko::testing::standInToolPath(), "status=200\n");
  auto record = newCPAMPProcess(installDir_, seams_);
  const auto started = record->Start(Context::background());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "CPA Manager Plus (" + tool.string() + ") ended before it answered: exit status 2");
  EXPECT_FALSE(record->Running());
  EXPECT_FALSE(record->childPid());
}

TEST_F(CpampTest, CleanupEndsThePidFilesProcessAndThoseMatchingThePattern) {
  // A directory name whose dot would match any character if it were not quoted.
  const fs::path dir = work_ / "inst.dir";
  const fs::path lookalike = work_ / "instXdir";
  const fs::path sleep = "/bin/sleep";
  struct Started {
    const char* name;
    fs::path program;
    bool ends;
    int pid = 0;
  };
  std::vector<Started> processes = {
      {"named in the pid file", placeTool(dir, "helper", "some-helper", sleep), true},
      {"matching the pattern", placeTool(dir, "v2/bin", "cpa-manager-plus", sleep), true},
      {"a longer program name", placeTool(dir, "v2", "cpa-manager-plus-old", sleep), false},
      {"another install directory", placeTool(lookalike, "v2", "cpa-manager-plus", sleep), false},
  };
  for (auto& p : processes) {
    auto pid = systemProcessRunner().startDetached(makeSpec(p.program.string(), {"1000"}));
    ASSERT_TRUE(pid) << p.name;
    p.pid = *pid;
  }
  std::ofstream(dir / "cpa-manager-plus.pid") << " " << processes[0].pid << " \n";

  killCPAMPProcess(dir, seams_);
  for (const auto& p : processes) {
    EXPECT_EQ(eventually([&] { return !processAlive(p.pid); }, p.ends ? 10s : 0ms), p.ends) << p.name;
    if (!p.ends) ::kill(p.pid, SIGKILL);
  }
}

TEST_F(CpampTest, CleanupGivesThePidFilesProcessTimeThenKillsIt) {
  const fs::path dir = work_ / "inst";
  // bash ignoring the terminate signal, under a name the pattern does not match.
  const auto program = placeTool(dir, "helper", "stubborn", "/bin/bash");
  const auto ready = work_ / "trap-set";
  auto pid = systemProcessRunner().startDetached(makeSpec(
      program.string(), {"-c", "trap '' TERM; touch '" + ready.string() + "'; while :; do sleep 0.05; done"}));
  ASSERT_TRUE(pid);
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, 30s));
  std::ofstream(dir / "cpa-manager-plus.pid") << *pid << "\n";
  killCPAMPProcess(dir, seams_);
  EXPECT_TRUE(eventually([&] { return !processAlive(*pid); }));
}

TEST_F(CpampTest, DismantleEndsTheToolAndRemovesTheDirectory) {
  serveInstaller(script());
  LineRecorder lines;
  ASSERT_TRUE(install(lines));
  const auto tool = findInstalledTool(installDir_);
  ASSERT_TRUE(tool);
  auto pid = systemProcessRunner().startDetached(makeSpec(tool->string(), {}));
  ASSERT_TRUE(pid);
  ASSERT_TRUE(eventually([&] { return loopbackAnswers(seams_.port); }));

  LineRecorder cleanup;
  dismantleCPAMPInstall(installDir_, cleanup.callback(), seams_);
  EXPECT_EQ(cleanup.lines(), (std::vector<std::string>{kCleaning}));
  EXPECT_FALSE(fs::exists(installDir_));
  EXPECT_TRUE(eventually([&] { return !processAlive(*pid); }));

  // Nothing there: nothing happens, and a missing callback is fine.
  LineRecorder none;
  dismantleCPAMPInstall(installDir_, none.callback(), seams_);
  dismantleCPAMPInstall(installDir_, nullptr, seams_);
  EXPECT_TRUE(none.lines().empty());
}

}  // namespace
}  // namespace zelko::cpamp::test
