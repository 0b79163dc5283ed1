// The monitor where its outside world misbehaves: no display at all, and a docker
// that never answers. It fails with one line, or keeps its window and quits on the
// first SIGTERM with no child left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bounded_child.h"
#include "docker_stand_in.h"
#include "test_support/eventually.h"

namespace zelko::hostile {
namespace {

using namespace std::chrono_literals;
using zelko::testing::eventually;
using zelko::testing::TempDir;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every way into the monitor, under every kind of missing display.
TEST(NoDisplay, TheMonitorFailsWithOneLineNamingTheCauseAndTheWayOut) {
  TempDir dir{"zelko-hostile"};
  const std::map<std::string, std::string> displays[] = {
      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}},
      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "no-such-platform"}},
      // Set, but nothing listens there.
      {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
  };
  const std::vector<std::vector<std::string>> commands = {
      {ZELKO_CLIENT}, {ZELKO_CLIENT, "monitor"}, {ZELKO_CLIENT, "desktop"}, {ZELKO_CLIENT, "--quiet"}};
  for (const auto& display : displays) {
    for (const auto& command : commands) {
      auto env = display;
      env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
      const auto got = runBounded(command, env, dir.path(), 30s);
      const auto what = command.back() + " with DISPLAY=" + display.at("DISPLAY") +
                        " QT_QPA_PLATFORM=" + display.at("QT_QPA_PLATFORM");
      EXPECT_FALSE(got.hitLimit) << what;
      EXPECT_EQ(got.signal, 0) << what;
      EXPECT_EQ(got.exitCode, 1) << what;
      EXPECT_EQ(got.out, "") << what;
      const auto errLines = lines(got.err);
      ASSERT_EQ(errLines.size(), 1u) << what << ":\n" << got.err;
      EXPECT_TRUE(errLines[0].starts_with("✗ The desktop monitor cannot start: no display: ")) << errLines[0];
      EXPECT_TRUE(errLines[0].ends_with("(set QT_QPA_PLATFORM=offscreen to run the monitor without one)"))
          << errLines[0];
    }
  }
}

// `start` on a headless machine: the monitor cannot be launched, so the log is followed.
TEST(NoDisplay, StartFollowsTheLogInstead) {
  TempDir dir{"zelko-hostile"};
  DockerStandIn docker(dir.path());
  docker.runContainer();
  auto env = docker.env();
  env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  env["QT_QPA_PLATFORM"] = "";
  BoundedChild start({ZELKO_CLIENT, "start"}, env, dir.path());
  EXPECT_TRUE(eventually([&] { return docker.followed(); }, 30s));
  // The follow ends with the container.
  docker.stopContainer();
  const auto got = start.finish(30s);
  EXPECT_FALSE(got.hitLimit);
  EXPECT_EQ(got.exitCode, 0) << got.err;
  EXPECT_NE(got.err.find("⚠ Failed to launch GUI monitor: no display: neither DISPLAY nor WAYLAND_DISPLAY is set"),
            std::string::npos)
      << got.err;
  EXPECT_NE(got.out.find("Starting ZELKO-SERVER on 0.0.0.0:8090"), std::string::npos) << got.out;
}

// A docker that never ends, and starts a child of its own that never ends either.
void writeHangingDocker(const fs::path& bin, const fs::path& pids) {
  fs::create_directories(bin);
  std::ofstream(bin / "docker") << "#!/bin/sh\n"
                                << "echo $$ >> '" << pids.string() << "'\n"
                                << "sleep 1000 &\n"
                                << "echo $! >> '" << pids.string() << "'\n"
                                << "wait\n";
  ::chmod((bin / "docker").c_str(), 0755);
}

TEST(HangingDocker, TheMonitorProbesOnQuitsOnSigtermAndLeavesNoChild) {
  TempDir dir{"zelko-hostile"};
  const auto pids = dir.path() / "docker-pids";
  writeHangingDocker(dir.path() / "bin", pids);
  const char* path = std::getenv("PATH");
  BoundedChild monitor({ZELKO_CLIENT, "monitor"},
                       {{"PATH", (dir.path() / "bin").string() + ":" + (path ? path : "")},
                        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                        {"QT_QPA_PLATFORM", "offscreen"}},
                       dir.path());
  // Each check is cut off at its limit, so the probing goes on: several docker runs,
  // the later ones started by the monitor loop after the window is shown.
  eventually([&] { return lines(slurp(pids)).size() >= 6; }, 30s);
  ASSERT_GE(lines(slurp(pids)).size(), 6u);
  monitor.signal(SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  const auto got = monitor.finish(30s);
  EXPECT_FALSE(got.hitLimit) << got.err;
  EXPECT_EQ(got.exitCode, 0) << got.err;
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  for (const auto& pid : lines(slurp(pids))) {
    EXPECT_FALSE(processAlive(std::stoi(pid))) << "docker or its child " << pid << " outlived the monitor";
  }
}

}  // namespace
}  // namespace zelko::hostile
