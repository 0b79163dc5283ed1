// The model bridge around the proxy: its files, its configuration (read back by
// python3-yaml, the hash checked by python3-bcrypt), Start/Stop and the read-outs.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "bridge/model_bridge.h"
#include "common/process.h"
#include "test_support/files.h"
#include "test_support/line_recorder.h"
#include "test_support/temp_dir.h"

namespace zelko::bridge {
namespace {

using namespace std::chrono_literals;
using zelko::testing::LineRecorder;
using zelko::testing::modeOf;
using zelko::testing::slurp;
using zelko::testing::TempDir;

class ModelBridgeTest : public ::testing::Test {
 protected:
  TempDir home;
  Env env = Env::fromMap({{"XDG_CONFIG_HOME", home.path().string()}, {"HOME", home.path().string()}});
  fs::path dir = home.path() / "zelko-client" / "model-bridge";
  LineRecorder status{20s};
  std::vector<std::uint16_t> reserved;

  ModelBridgeSeams seams() {
    ModelBridgeSeams s;
    s.env = &env;
    s.reservePort = [this]() -> Result<std::uint16_t> {
      auto port = reserveLoopbackPort();
      if (port) reserved.push_back(*port);
      return port;
    };
    return s;
  }

  // The checker's complaints, or "" when config.yaml is as it should be.
  std::string checkConfig(std::uint16_t port) {
    ProcessSpec spec;
    spec.program = DEBIAN_PYTHON3;
    spec.args = {CHECK_CONFIG_SCRIPT, (dir / "config.yaml").string(), (dir / "cpa-management-key").string(),
                 std::to_string(port), (dir / "auth").string()};
    auto result = systemProcessRunner().run(Context::withTimeout(Context::background(), 60s), spec);
    if (!result) return result.error().message();
    return result->success() ? "" : result->out + result->err;
  }

  std::string secretKeyLine() {
    std::istringstream in(slurp(dir / "config.yaml"));
    for (std::string line; std::getline(in, line);) {
      if (line.find("secret-key:") != std::string::npos) return line;
    }
    return "";
  }
};

TEST_F(ModelBridgeTest, FirstStartWritesPrivateFilesAndAConfigThatVerifies) {
  ModelBridge bridge(status.callback(), seams());
  auto addr = bridge.Start();
  ASSERT_TRUE(addr) << addr.error().message();
  ASSERT_EQ(reserved.size(), 1u);
  const std::string want = "127.0.0.1:" + std::to_string(reserved[0]);
  EXPECT_EQ(*addr, want);
  EXPECT_EQ(status.lines(), std::vector<std::string>{"Model bridge started at " + want});

  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir / "auth"), 0700u);
  EXPECT_EQ(modeOf(dir / "cpa-management-key"), 0600u);
  EXPECT_EQ(modeOf(dir / "config.yaml"), 0600u);
  const std::string key = slurp(dir / "cpa-management-key");
  EXPECT_EQ(key.size(), 36u);
  EXPECT_TRUE(key.starts_with("cpa_"));
  EXPECT_EQ(checkConfig(reserved[0]), "");
  // The plain key is never written into the configuration.
  EXPECT_EQ(slurp(dir / "config.yaml").find(key), std::string::npos);

  EXPECT_EQ(bridge.Addr(), want);
  auto credentials = bridge.ManagementCredentials();
  EXPECT_EQ(credentials.baseURL, "http://" + want);
  EXPECT_EQ(credentials.key, key);
}

TEST_F(ModelBridgeTest, ASecondStartKeepsTheKeyAndThePortWithANewSalt) {
  std::string firstKey, firstSecret;
  {
    ModelBridge bridge(status.callback(), seams());
    ASSERT_TRUE(bridge.Start());
    firstKey = slurp(dir / "cpa-management-key");
    firstSecret = secretKeyLine();
  }
  ModelBridge bridge(status.callback(), seams());
  auto addr = bridge.Start();
  ASSERT_TRUE(addr) << addr.error().message();
  // The address CPA Manager Plus was given stays right: no new port was reserved.
  ASSERT_EQ(reserved.size(), 1u);
  EXPECT_EQ(*addr, "127.0.0.1:" + std::to_string(reserved[0]));
  EXPECT_EQ(slurp(dir / "cpa-management-key"), firstKey);
  EXPECT_NE(secretKeyLine(), firstSecret);
  EXPECT_EQ(checkConfig(reserved[0]), "");
  // The stop of the first bridge was asked for: no "stopped unexpectedly".
  for (const auto& line : status.lines()) EXPECT_TRUE(line.starts_with("Model bridge started at ")) << line;
}

TEST_F(ModelBridgeTest, ALastPortInUseMovesToANewOneAndSaysSo) {
  {
    ModelBridge bridge(status.callback(), seams());
    ASSERT_TRUE(bridge.Start());
  }
  auto s = seams();
  s.portFree = [](std::uint16_t) { return false; };
  ModelBridge bridge(status.callback(), s);
  auto addr = bridge.Start();
  ASSERT_TRUE(addr) << addr.error().message();
  ASSERT_EQ(reserved.size(), 2u);
  EXPECT_EQ(*addr, "127.0.0.1:" + std::to_string(reserved[1]));
  EXPECT_EQ(checkConfig(reserved[1]), "");
  const auto lines = status.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Model bridge port " + std::to_string(reserved[0]) + " of the last run is in use; moving to port " +
                          std::to_string(reserved[1]) +
                          " — tools given the old address (CPA Manager Plus) must be pointed at the new one");
}

TEST_F(ModelBridgeTest, AHandEditedKeyKeepsItsLineEnd) {
  ASSERT_TRUE(modelBridgeConfigDir(env));
  std::ofstream(dir / "cpa-management-key", std::ios::binary) << "cpa_hand-made\n";
  ModelBridge bridge(status.callback(), seams());
  ASSERT_TRUE(bridge.Start());
  EXPECT_EQ(bridge.ManagementCredentials().key, "cpa_hand-made\n");
  EXPECT_EQ(checkConfig(reserved[0]), "");
}

TEST_F(ModelBridgeTest, StartOnARunningBridgeChangesNothing) {
  ModelBridge bridge(status.callback(), seams());
  auto first = bridge.Start();
  ASSERT_TRUE(first);
  const std::string config = slurp(dir / "config.yaml");
  auto second = bridge.Start();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(reserved.size(), 1u);
  EXPECT_EQ(slurp(dir / "config.yaml"), config);
  EXPECT_EQ(status.lines().size(), 1u);
}

TEST_F(ModelBridgeTest, ReadOutsAreEmptyWhenNotRunning) {
  ModelBridge bridge(status.callback(), seams());
  EXPECT_EQ(bridge.Addr(), "");
  EXPECT_EQ(bridge.ManagementCredentials().baseURL, "");
  EXPECT_EQ(bridge.ManagementCredentials().key, "");
  bridge.Stop();  // before any start: nothing to cancel
  ASSERT_TRUE(bridge.Start());
  EXPECT_NE(bridge.Addr(), "");
  bridge.Stop();
  bridge.Stop();
  EXPECT_EQ(bridge.Addr(), "");
  EXPECT_EQ(bridge.ManagementCredentials().baseURL, "");
  EXPECT_EQ(bridge.ManagementCredentials().key, "");
}

TEST_F(ModelBridgeTest, APortTakenAfterReservingShowsAsAnUnexpectedStop) {
  // A listener on the port the bridge is handed.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t taken = ntohs(addr.sin_port);

  auto s = seams();
  s.reservePort = [taken]() -> Result<std::uint16_t> { return taken; };
  ModelBridge bridge(status.callback(), s);
  auto started = bridge.Start();
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(status.waitForCount(2));
  auto lines = status.lines();
  EXPECT_EQ(lines[0], "Model bridge started at 127.0.0.1:" + std::to_string(taken));
  EXPECT_TRUE(lines[1].starts_with("Model bridge stopped unexpectedly: ")) << lines[1];
  EXPECT_EQ(bridge.Addr(), "");
  ::close(holder);
}

TEST_F(ModelBridgeTest, StartFailuresLeaveTheBridgeStopped) {
  struct Case {
    const char* name;
    std::function<void(ModelBridgeSeams&)> prepare;
    std::string prefix;
  } cases[] = {
      {"no port",
       [](ModelBridgeSeams& s) { s.reservePort = []() -> Result<std::uint16_t> { return fail("no ports left"); }; },
       "reserve model bridge port: no ports left"},
      {"key folder in the way",
       [this](ModelBridgeSeams&) {
         fs::create_directories(dir / "cpa-management-key");
       },
       "ensure CPA management key: read CPA management key: "},
      {"auth is a file",
       [this](ModelBridgeSeams&) {
         fs::remove_all(dir / "cpa-management-key");
         std::ofstream(dir / "auth") << "x";
       },
       "create model bridge auth directory: "},
      {"random source fails",
       [this](ModelBridgeSeams& s) {
         fs::remove_all(dir);
         s.random = [](std::span<unsigned char>) -> Status { return fail("no entropy"); };
       },
       "ensure CPA management key: generate random key material: no entropy"},
  };
  for (auto& c : cases) {
    auto s = seams();
    ASSERT_TRUE(modelBridgeConfigDir(env));
    c.prepare(s);
    ModelBridge bridge(status.callback(), s);
    auto started = bridge.Start();
    ASSERT_FALSE(started) << c.name;
    EXPECT_TRUE(started.error().message().starts_with(c.prefix)) << c.name << ": " << started.error().message();
    EXPECT_EQ(bridge.Addr(), "") << c.name;
  }
  EXPECT_TRUE(status.lines().empty());

  std::ofstream(home / "zelko-client-file") << "x";
  Env blocked = Env::fromMap({{"XDG_CONFIG_HOME", (home / "zelko-client-file").string()}});
  auto s = seams();
  s.env = &blocked;
  ModelBridge bridge(status.callback(), s);
  auto started = bridge.Start();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().message().starts_with("create model bridge directory: ")) << started.error().message();
}

}  // namespace
}  // namespace zelko::bridge
