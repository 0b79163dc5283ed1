// A real request through the tunnel: the official openai client, on the registry's side,
// reaches the running model bridge through a relay, plain and streamed, and the model
// bridge forwards it to a stand-in provider.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>

#include "bridge/model_bridge.h"
#include "bridge/tunnel_bridge.h"
#include "common/process.h"
#include "net/http_client.h"
#include "proxy/config.h"
#include "stand_in_providers/stand_in_provider.h"
#include "test_support/eventually.h"
#include "test_support/loopback.h"
#include "test_support/temp_dir.h"
#include "tunnel_registry/tunnel_registry.h"

namespace zelko::bridge {
namespace {

using namespace std::chrono_literals;
using testsupport::ProviderKind;
using testsupport::StandInProvider;
using testsupport::TunnelRegistry;
using zelko::testing::eventually;

TEST(TunnelOpenAI, TheOfficialClientReachesTheModelBridgeThroughARelay) {
  StandInProvider provider{ProviderKind::openai};
  zelko::testing::TempDir home;
  Env env = Env::fromMap({{"XDG_CONFIG_HOME", home.path().string()}, {"HOME", home.path().string()}});

  std::atomic<int> reloads{0};
  ModelBridgeSeams seams;
  seams.env = &env;
  seams.serviceOptions.reloadInterval = 50ms;
  seams.serviceOptions.log = [&](std::string_view line) {
    if (line == "configuration reloaded") ++reloads;
  };
  std::mutex mu;
  std::vector<std::string> lines;
  auto status = [&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  };
  ModelBridge model(status, seams);
  auto addr = model.Start();
  ASSERT_TRUE(addr) << addr.error().message();
  // Start gives the address before the proxy listens.
  const int port = std::stoi(addr->substr(addr->rfind(':') + 1));
  ASSERT_TRUE(eventually([&] { return zelko::testing::loopbackAnswers(port); }, 20s));

  // The management API takes the key that ManagementCredentials gives.
  const auto credentials = model.ManagementCredentials();
  net::HttpRequest management;
  management.url = credentials.baseURL + "/v0/management/config";
  management.headers = {{"Authorization", "Bearer " + credentials.key}};
  auto answer = net::defaultHttpClient().send(Context::withTimeout(Context::background(), 20s), management);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 200) << answer->body;

  // A provider account added to the bridge's file, which the running proxy reads again.
  const auto configPath = home.path() / "zelko-client" / "model-bridge" / "config.yaml";
  auto config = proxy::loadConfigFile(configPath);
  ASSERT_TRUE(config) << config.error().message();
  config->openaiCompatibility = {
      proxy::OpenAICompatibility{"stand-in", provider.baseUrl() + "/v1", {"provider-key"}, {{"gpt-stand-in", ""}}, {}}};
  ASSERT_TRUE(proxy::saveConfigFile(configPath, *config));
  ASSERT_TRUE(eventually([&] { return reloads > 0; }, 20s));

  TunnelRegistry registry;
  TunnelBridge tunnel({registry.controlAddr(), registry.relayAddr(), "owner-1", "session-token", model.Addr()}, status);
  tunnel.Start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), "Model bridge tunnel connected") != lines.end();
  }, 20s));

  ProcessSpec spec;
  spec.program = NODE_EXECUTABLE;
  spec.args = {std::string(OPENAI_CLIENT_DIR) + "/chat.mjs",
               "http://127.0.0.1:" + std::to_string(registry.publicPort()) + "/v1", "gpt-stand-in"};
  spec.workDir = OPENAI_CLIENT_DIR;
  auto run = systemProcessRunner().run(Context::withTimeout(Context::background(), 60s), spec);
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->success()) << run->out << run->err;
  auto chat = nlohmann::json::parse(run->out);
  const std::string expected = "openai:gpt-stand-in:provider-key says hello";
  EXPECT_EQ(chat["plain"], expected);
  EXPECT_EQ(chat["streamed"], expected);
  EXPECT_GE(chat["chunks"].get<int>(), 3);

  // Both calls went through relays to the provider.
  EXPECT_GE(registry.bindLines().size(), 1u);
  EXPECT_EQ(provider.requestCount(), 2u);
  std::lock_guard lock(mu);
  for (const auto& line : lines) EXPECT_EQ(line.find("unexpectedly"), std::string::npos) << line;
}

}  // namespace
}  // namespace zelko::bridge
