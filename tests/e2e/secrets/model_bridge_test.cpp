// The model bridge runtime as the desktop runs it: the model bridge, CPA Manager Plus
// (a stand-in installer served over HTTPS installs a stand-in tool, pointed at the
// bridge's management API) and the tunnel to the stand-in registry. A client reaches the
// bridge through the tunnel with its client key, the bridge forwards to a stand-in
// provider with the provider key, and the management API is used with the management
// key. Status lines, the proxy's log, the answers' error texts, every process below
// this one and the configuration folder must hold none of the keys, nor the Controller
// token, but where they belong on purpose.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <thread>

#include "bridge/model_bridge.h"
#include "bridge_runtime/cpamp_seam.h"
#include "bridge_runtime/runtime_slot.h"
#include "cpamp/cpamp.h"
#include "net/http_client.h"
#include "proxy/config.h"
#include "secret_audit.h"
#include "stand_in_cpamp/installer_server.h"
#include "stand_in_providers/stand_in_provider.h"
#include "test_support/files.h"
#include "test_support/line_recorder.h"
#include "test_support/temp_dir.h"
#include "tunnel_registry/tunnel_registry.h"

namespace zelko::secrets_audit {
namespace {

using namespace std::chrono_literals;
using testsupport::ProviderKind;
using testsupport::StandInProvider;
using testsupport::TunnelRegistry;
using zelko::testing::LineRecorder;
using zelko::testing::TempDir;

constexpr const char* kAdminKeyLine = "CPA Manager Plus ready at {} — admin key: {} (copy this to log in, shown once)";

net::HttpResponse send(const std::string& url, const std::string& key, std::optional<std::string> body = {}) {
  net::HttpRequest request;
  request.method = body ? "POST" : "GET";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  auto answer = net::defaultHttpClient().send(Context::withTimeout(Context::background(), 30s), request);
  EXPECT_TRUE(answer) << url << ": " << answer.error().message();
  return answer ? *answer : net::HttpResponse{};
}

TEST(SecretsAudit, ModelBridgeRuntimeKeepsItsKeysToTheirPlaces) {
  StandInProvider provider{ProviderKind::openai};
  TunnelRegistry registry;
  TempDir home("zelko-secrets");
  Env env = Env::fromMap({{"XDG_CONFIG_HOME", (home.path() / "config").string()}, {"HOME", home.path().string()}});
  const std::string providerKey = marker("sk-provider-");
  const std::string clientKey = marker("sk-client-");
  const std::string controllerToken = marker("jwt-");

  TempDir caDir("zelko-secrets-ca");
  const auto ca = zelko::testing::makeTestCA(caDir.path().string());
  ASSERT_EQ(ca.error, "");
  zelko::testing::InstallerServer installerServer(ca.certFile, ca.keyFile);
  cpamp::CPAMPSeams cpampSeams;
  cpampSeams.installer = {installerServer.url("/install-cpamp.sh"), ""};
  net::HttpClientOptions httpOptions;
  httpOptions.caFile = ca.caFile;
  cpampSeams.http = net::newCurlHttpClient(httpOptions);
  cpampSeams.port = zelko::testing::freePort();
  cpampSeams.stopGrace = 5s;
  zelko::testing::InstallerScript script;
  script.port = cpampSeams.port;
  installerServer.answer("/install-cpamp.sh", {200, "OK", zelko::testing::installerScript(script)});

  LineRecorder status(30s), log;
  bridge::RuntimeSeams seams;
  seams.model.env = &env;
  seams.model.serviceOptions.reloadInterval = 50ms;
  seams.model.serviceOptions.log = [&](std::string_view line) { log.add(std::string(line)); };
  seams.cpamp = bridge::defaultCPAMPFunctions(&env, cpampSeams);
  seams.loadSession = [&]() -> Result<controller::ControllerSession> {
    return controller::ControllerSession{"https://gateway.invalid", controllerToken};
  };
  // The registry stands where the gateway's host would be.
  seams.resolveTunnel = [&](const Context&, const std::string&, const std::string& token, const std::string& local)
      -> Result<bridge::TunnelBridgeConfig> {
    return bridge::TunnelBridgeConfig{registry.controlAddr(), registry.relayAddr(), "owner-1", token, local};
  };

  ProcessSampler sampler;
  bridge::ModelBridgeRuntimeSlot slot;
  auto runtime = slot.ensure(Context::withTimeout(Context::background(), 300s), status.callback(), seams);
  ASSERT_TRUE(runtime) << runtime.error().message();
  ASSERT_TRUE(status.waitFor("Model bridge tunnel connected")) << fmt::format("{}", fmt::join(status.lines(), "\n"));
  const auto credentials = (*runtime)->model().ManagementCredentials();
  const auto installDir = home.path() / "config" / "zelko-client" / "cpamp";
  const std::string adminKey = zelko::testing::slurp(installDir / "secrets" / "cpamp-admin-key");
  ASSERT_FALSE(adminKey.empty());
  ASSERT_TRUE((*runtime)->cpamp() && (*runtime)->cpamp()->Running());
  const std::string adminKeyLine = fmt::format(fmt::runtime(kAdminKeyLine), (*runtime)->cpamp()->URL(), adminKey);

  // The provider account and the client key go into the bridge's configuration file,
  // which the running proxy reads again.
  const auto bridgeDir = home.path() / "config" / "zelko-client" / "model-bridge";
  auto config = proxy::loadConfigFile(bridgeDir / "config.yaml");
  ASSERT_TRUE(config) << config.error().message();
  config->apiKeys = {clientKey};
  config->openaiCompatibility = {
      proxy::OpenAICompatibility{"stand-in", provider.baseUrl() + "/v1", {providerKey}, {{"gpt-stand-in", ""}}, {}}};
  ASSERT_TRUE(proxy::saveConfigFile(bridgeDir / "config.yaml", *config));
  ASSERT_TRUE(log.waitFor("configuration reloaded", 20s));

  const std::string remote = "http://127.0.0.1:" + std::to_string(registry.publicPort());
  const std::string chat = R"({"model":"gpt-stand-in","messages":[{"role":"user","content":"hi"}]})";
  // Answered, refused for a wrong client key, failed by the provider, and the
  // management API with a wrong and the right key.
  const auto answered = send(remote + "/v1/chat/completions", clientKey, chat);
  EXPECT_EQ(answered.status, 200) << answered.body;
  const auto refused = send(remote + "/v1/chat/completions", "sk-wrong-" + clientKey.substr(10, 4), chat);
  EXPECT_EQ(refused.status, 401) << refused.body;
  provider.failKey(providerKey, 401);
  const auto failed = send(remote + "/v1/chat/completions", clientKey, chat);
  EXPECT_GE(failed.status, 400) << failed.body;
  const auto wrongManagement = send(credentials.baseURL + "/v0/management/config", "cpa_wrong");
  EXPECT_EQ(wrongManagement.status, 401) << wrongManagement.body;
  const auto management = send(credentials.baseURL + "/v0/management/api-keys", credentials.key);
  EXPECT_EQ(management.status, 200) << management.body;

  EXPECT_TRUE(slot.stop());
  runtime->reset();
  const auto samples = sampler.stop();

  SecretAudit audit;
  audit.watch("management key", credentials.key);
  audit.watch("provider API key", providerKey);
  audit.watch("client API key", clientKey);
  audit.watch("Controller token", controllerToken);
  audit.watch("admin key", adminKey);
  audit.allow({"admin key", Channel::status, "model bridge", "CPA Manager Plus ready",
               "the admin key is shown once in the status line, to be copied in to log in"});
  // The installer is pointed at the bridge through its environment, and what it runs
  // (the tool among them, connected to the bridge "by env") inherits the entry.
  audit.allow({"management key", Channel::environ, "", "CPAMP_CPA_MANAGEMENT_KEY",
               "the installer and what it runs get the management key in their environment"});
  for (const char* secret : {"provider API key", "client API key"}) {
    audit.allow({secret, Channel::file, "", (bridgeDir / "config.yaml").string(),
                 "the proxy's configuration keeps the provider and client keys"});
  }

  bool adminKeyLineShown = false;
  for (const auto& line : status.lines()) {
    const bool adminLine = line == adminKeyLine;
    adminKeyLineShown = adminKeyLineShown || adminLine;
    audit.look({Channel::status, "model bridge", adminLine ? "CPA Manager Plus ready" : ""}, line);
  }
  EXPECT_TRUE(adminKeyLineShown) << fmt::format("{}", fmt::join(status.lines(), "\n"));
  for (const auto& line : log.lines()) audit.look({Channel::log, "model bridge", ""}, line);
  for (const auto* answer : {&refused, &failed, &wrongManagement}) {
    audit.look({Channel::error, "model bridge", "answer"}, answer->body);
  }
  // The management API lists the client keys masked, even to the key's holder.
  audit.look({Channel::error, "management API", "answer"}, management.body);
  audit.lookAtProcesses(samples);
  // The key files hold the management and the admin key; the proxy's configuration
  // holds only the bcrypt hash of the management key.
  audit.lookAtFiles(home.path(), {{bridgeDir / "cpa-management-key", "the management key's own file"},
                                  {installDir / "secrets" / "cpamp-admin-key", "the admin key's own file"}});

  EXPECT_EQ(audit.leaks(), std::vector<std::string>{});
  EXPECT_EQ(zelko::testing::slurp(bridgeDir / "cpa-management-key"), credentials.key);
  EXPECT_EQ(audit.exceptionsUsed(),
            (std::set<std::string>{"the admin key is shown once in the status line, to be copied in to log in",
                                   "the installer and what it runs get the management key in their environment",
                                   "the proxy's configuration keeps the provider and client keys",
                                   "the management key's own file", "the admin key's own file"}));
  EXPECT_TRUE(audit.programsSeen().contains("install-cpamp.sh"));
}

}  // namespace
}  // namespace zelko::secrets_audit
