// The monitor's ways out: docker runs end at their limit with everything they
// started, and an armed quit deadline ends the process whatever its threads do.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "monitor/quit_deadline.h"
#include "monitor/seams.h"
#include "support.h"
#include "test_support/eventually.h"
#include "test_support/processes.h"

namespace zelko::monitor {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::writeScript;

// A killed process may take a moment to leave the process table on a busy machine.
bool aliveAfterGrace(pid_t pid) {
  return !zelko::testing::eventually([&] { return !zelko::testing::processAlive(pid); }, 2s);
}

class DockerOnPath : public ::testing::Test {
 protected:
  void SetUp() override { env_.prependPath(dir_.path().string()); }
  void docker(const std::string& body) { writeScript(dir_.path() / "docker", body); }
  fs::path pids() const { return dir_.path() / "pids"; }

  TempDir dir_;
  zelko::testing::ScopedEnv env_;
};

TEST_F(DockerOnPath, ContainerCheckEndsAtItsLimitWithEveryChild) {
  struct Case {
    const char* name;
    std::string script;
    bool running;
  };
  const std::string record = "echo $$ >> '" + pids().string() + "'\n";
  const Case cases[] = {
      {"lists the container", record + "echo 0123456789ab\n", true},
      {"lists nothing", record, false},
      {"fails", record + "echo 0123456789ab; exit 1\n", false},
      {"hangs with a child", record + "sleep 1000 &\necho $! >> '" + pids().string() + "'\nwait\n", false},
  };
  for (const auto& c : cases) {
    docker(c.script);
    std::filesystem::remove(pids());
    const bool running =
        dockerContainerRunning(systemProcessRunner(), Context::withTimeout(Context::background(), 500ms));
    EXPECT_EQ(running, c.running) << c.name;
    for (const auto& pid : test::lines(test::slurp(pids()))) {
      EXPECT_FALSE(aliveAfterGrace(std::stoi(pid))) << c.name << ": " << pid << " outlived the check";
    }
  }
}

// A stop or start that hangs ends with the context (the monitor quitting).
TEST_F(DockerOnPath, ServerCommandsEndWhenTheMonitorEnds) {
  docker("echo $$ >> '" + pids().string() + "'\nsleep 1000\n");
  auto lifetime = Context::withCancel(Context::background());
  std::thread quitter([lifetime] {
    std::this_thread::sleep_for(200ms);
    lifetime.cancel();
  });
  auto st = runDocker(systemProcessRunner(), lifetime, {"stop", "devarizarar"});
  quitter.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrorKind::canceled)) << st.error().message();
  for (const auto& pid : test::lines(test::slurp(pids()))) EXPECT_FALSE(aliveAfterGrace(std::stoi(pid))) << pid;
}

// Armed, the deadline cancels the lifetime (so children die) and then ends the
// process with status 0, though the main thread never returns.
TEST(QuitDeadlineDeathTest, EndsTheProcessWhateverItsThreadsDo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto lifetime = Context::withCancel(Context::background());
        QuitDeadline::install(lifetime);
        QuitDeadline::arm();
        // Stuck for good, except that the cancelled lifetime says so on stderr.
        lifetime.wait();
        std::fputs("lifetime cancelled\n", stderr);
        while (true) ::pause();
      },
      ::testing::ExitedWithCode(0), "lifetime cancelled");
}

}  // namespace
}  // namespace zelko::monitor
