// Files that others can put where ours belong, and a reader that goes away: the real
// executable ends by itself, in bounded memory, as if the file were unreadable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "bounded_child.h"
#include "test_support/temp_dir.h"

namespace zelko::hostile {
namespace {

using namespace std::chrono_literals;
using zelko::testing::TempDir;

constexpr auto kLimit = 20s;

// Ways to spoil a small file of ours.
struct Spoiler {
  const char* name;
  std::function<void(const fs::path&)> make;
};
const std::vector<Spoiler>& spoilers() {
  static const std::vector<Spoiler> all = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"100 MB file",
       [](const fs::path& p) {
         std::ofstream(p) << "{\"dataDir\": \"/x\"";
         fs::resize_file(p, 100'000'000);
       }},
  };
  return all;
}

class SpoiledFiles : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"HOME", dir_.path().string()},
            // No docker anywhere: status reports it and ends.
            {"PATH", (dir_.path() / "empty-bin").string()},
            {"QT_QPA_PLATFORM", "offscreen"}};
  }
  fs::path place(const fs::path& relative) {
    const auto path = dir_.path() / "config" / relative;
    fs::create_directories(path.parent_path());
    fs::create_directories(dir_.path() / "empty-bin");
    std::error_code ec;
    fs::remove(path, ec);
    return path;
  }
  TempDir dir_{"zelko-hostile"};
};

TEST_F(SpoiledFiles, InstallerStateThatIsNotASmallFileReadsAsNoState) {
  const auto state = place("devarizarar/installer-state.json");
  for (const char* command : {"version", "--help", "status"}) {
    const auto baseline = runBounded({ZELKO_CLIENT, command}, env(), dir_.path(), kLimit);
    ASSERT_FALSE(baseline.hitLimit) << command;
    for (const auto& spoiler : spoilers()) {
      place("devarizarar/installer-state.json");
      spoiler.make(state);
      const auto got = runBounded({ZELKO_CLIENT, command}, env(), dir_.path(), kLimit);
      EXPECT_FALSE(got.hitLimit) << command << " with a " << spoiler.name << " hung";
      EXPECT_EQ(got.exitCode, baseline.exitCode) << command << " with a " << spoiler.name << ": " << got.err;
      EXPECT_EQ(got.out, baseline.out) << command << " with a " << spoiler.name;
      EXPECT_LT(got.peakKiB, kCommandLinePeakKiB) << command << " with a " << spoiler.name;
    }
  }
}

// The monitor reads the Controller session when its login starts. Spoiled, it is
// treated as no session, and the monitor still quits at the first SIGTERM.
TEST_F(SpoiledFiles, MonitorWithASpoiledSessionStillQuitsOnSigterm) {
  if (!ZELKO_MONITOR_BUILT) GTEST_SKIP() << "this build has no monitor";
  const auto session = place("zelko-client/controller-session.json");
  for (const auto& spoiler : spoilers()) {
    place("zelko-client/controller-session.json");
    spoiler.make(session);
    BoundedChild monitor({ZELKO_CLIENT, "monitor"}, env(), dir_.path());
    // Time for the window and the login task to start and read the session.
    ASSERT_TRUE(monitor.waitUntilCatching(SIGTERM, kLimit)) << spoiler.name;
    std::this_thread::sleep_for(1500ms);
    monitor.signal(SIGTERM);
    const auto sent = std::chrono::steady_clock::now();
    const auto got = monitor.finish(kLimit);
    EXPECT_FALSE(got.hitLimit) << spoiler.name << ": " << got.err;
    EXPECT_EQ(got.exitCode, 0) << spoiler.name << ": " << got.err;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s) << spoiler.name;
    EXPECT_LT(got.peakKiB, kMonitorPeakKiB) << spoiler.name;
  }
}

// Standard output whose reader has gone: the output is dropped, the command succeeds.
TEST(ClosedOutput, CommandsIgnoreABrokenPipe) {
  TempDir dir{"zelko-hostile"};
  for (const char* command : {"version", "--help"}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    BoundedChild child({ZELKO_CLIENT, command}, {}, dir.path(), fds[1]);
    ::close(fds[1]);
    const auto got = child.finish(kLimit);
    EXPECT_EQ(got.signal, 0) << command;
    EXPECT_EQ(got.exitCode, 0) << command;
  }
}

}  // namespace
}  // namespace zelko::hostile
