#include "proxy/config.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "test_support/temp_dir.h"

namespace zelko::proxy {
namespace {

std::vector<std::string> keysOf(const YAML::Node& map) {
  std::vector<std::string> keys;
  for (const auto& item : map) keys.push_back(item.first.as<std::string>());
  return keys;
}

// The configuration the model bridge writes at every start.
Config bridgeConfig() {
  Config c = defaultConfig();
  c.host = "127.0.0.1";
  c.port = 43121;
  c.authDir = "/home/u/.config/zelko-client/model-bridge/auth";
  c.remoteManagement.allowRemote = false;
  c.remoteManagement.secretKey = "$2a$10$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  return c;
}

TEST(ConfigYaml, WritesEveryKeyInTheFileOrderAndLeavesOutTheEmptyOptionalOnes) {
  auto text = toYaml(bridgeConfig());
  ASSERT_TRUE(text) << text.error().message();
  YAML::Node root = YAML::Load(*text);
  EXPECT_EQ(keysOf(root),
            (std::vector<std::string>{
                "proxy-url", "disable-image-generation", "enable-gemini-cli-endpoint", "force-model-prefix",
                "request-log", "api-keys", "passthrough-headers", "streaming", "host", "port", "tls",
                "remote-management", "auth-dir", "debug", "pprof", "commercial-mode", "logging-to-file",
                "logs-max-total-size-mb", "error-logs-max-files", "usage-statistics-enabled",
                "redis-usage-queue-retention-seconds", "disable-cooling", "auth-auto-refresh-workers",
                "request-retry", "max-retry-credentials", "max-retry-interval", "quota-exceeded", "routing",
                "ws-auth", "gemini-api-key", "codex-api-key", "codex-header-defaults", "claude-api-key",
                "claude-header-defaults", "openai-compatibility", "vertex-api-key", "ampcode", "payload"}));
  struct Nested {
    const char* key;
    std::vector<std::string> keys;
  };
  for (const Nested& n : std::vector<Nested>{
           {"streaming", {}},
           {"tls", {"enable", "cert", "key"}},
           {"remote-management",
            {"allow-remote", "secret-key", "disable-control-panel", "disable-auto-update-panel",
             "panel-github-repository"}},
           {"pprof", {"enable", "addr"}},
           {"quota-exceeded", {"switch-project", "switch-preview-model", "antigravity-credits"}},
           {"routing", {}},
           {"codex-header-defaults", {"user-agent", "beta-features"}},
           {"claude-header-defaults", {"user-agent", "package-version", "runtime-version", "os", "arch", "timeout"}},
           {"ampcode",
            {"upstream-url", "upstream-api-key", "restrict-management-to-localhost", "model-mappings",
             "force-model-mappings"}},
           {"payload", {"default", "default-raw", "override", "override-raw", "filter"}},
       }) {
    EXPECT_TRUE(root[n.key].IsMap()) << n.key;
    EXPECT_EQ(keysOf(root[n.key]), n.keys) << n.key;
  }
  for (const char* list : {"api-keys", "gemini-api-key", "codex-api-key", "claude-api-key", "openai-compatibility",
                           "vertex-api-key"}) {
    EXPECT_TRUE(root[list].IsSequence() && root[list].size() == 0) << list;
  }
  EXPECT_TRUE(root["ampcode"]["model-mappings"].IsSequence());
  EXPECT_TRUE(root["payload"]["filter"].IsSequence());
  EXPECT_EQ(root["host"].as<std::string>(), "127.0.0.1");
  EXPECT_EQ(root["port"].as<int>(), 43121);
  EXPECT_FALSE(root["remote-management"]["allow-remote"].as<bool>());
  EXPECT_EQ(root["disable-image-generation"].as<std::string>(), "false");
  EXPECT_EQ(root["logs-max-total-size-mb"].as<std::string>(), "0");
  EXPECT_EQ(root["proxy-url"].as<std::string>(), "");
  // Empty collections are written as such, not as nulls.
  EXPECT_NE(text->find("api-keys: []"), std::string::npos);
  EXPECT_NE(text->find("streaming: {}"), std::string::npos);
}

Config everythingSet() {
  Config c = bridgeConfig();
  c.proxyUrl = "socks5://127.0.0.1:1080";
  c.apiKeys = {"client-key-1", "12345", "true", ""};
  c.streaming = {15, 2};
  c.nonstreamKeepaliveInterval = 30;
  c.antigravitySignatureCacheEnabled = true;
  c.antigravitySignatureBypassStrict = true;
  c.tls = {true, "/c.pem", "/k.pem"};
  c.claudeHeaderDefaults.stabilizeDeviceProfile = true;
  c.claudeHeaderDefaults.timeout = 90;
  c.ampcode.upstreamApiKeys = {"amp-1", "amp-2"};
  c.ampcode.modelMappings = nlohmann::ordered_json::parse(R"([{"from":"a","to":"b"}])");
  c.payload.filter = nlohmann::ordered_json::parse(R"([{"models":[{"name":"x"}],"params":["p"]}])");
  c.routing = nlohmann::ordered_json::parse(R"({"strategy":"round-robin"})");
  c.oauthExcludedModels = nlohmann::ordered_json::parse(R"({"gemini":["m1"]})");
  c.oauthModelAlias = nlohmann::ordered_json::parse(R"({"codex":[{"name":"a","alias":"b"}]})");
  c.claudeApiKey = {KeyAccount{"sk-ant-1", "http://127.0.0.1:9/", {{"claude-x", "fast"}, {"claude-y", ""}},
                               {{"X-Extra", "1"}}}};
  c.geminiApiKey = {KeyAccount{"g-1", "", {}, {}}, KeyAccount{"g-2", "", {{"gemini-z", ""}}, {}}};
  c.codexApiKey = {KeyAccount{"c-1", "", {}, {}}};
  c.vertexApiKey = {KeyAccount{"v-1", "https://example.test", {}, {}}};
  c.openaiCompatibility = {OpenAICompatibility{"local", "http://127.0.0.1:8000/v1", {"k1", "k2"},
                                               {{"llama", "small"}}, {{"X-A", "b"}}}};
  return c;
}

TEST(ConfigYaml, ReadsBackWhatItWrote) {
  for (const Config& c : {defaultConfig(), bridgeConfig(), everythingSet()}) {
    auto text = toYaml(c);
    ASSERT_TRUE(text);
    auto back = parseYaml(*text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
    EXPECT_EQ(*back, c) << *text;
  }
}

TEST(ConfigYaml, WritesTheOptionalKeysOnceTheyHoldSomething) {
  auto text = toYaml(everythingSet());
  ASSERT_TRUE(text);
  YAML::Node root = YAML::Load(*text);
  for (const char* key : {"nonstream-keepalive-interval", "antigravity-signature-cache-enabled",
                          "antigravity-signature-bypass-strict", "oauth-excluded-models", "oauth-model-alias"}) {
    EXPECT_TRUE(root[key].IsDefined()) << key;
  }
  EXPECT_EQ(root["streaming"]["keepalive-seconds"].as<int>(), 15);
  EXPECT_TRUE(root["claude-header-defaults"]["stabilize-device-profile"].as<bool>());
  EXPECT_EQ(root["ampcode"]["upstream-api-keys"].size(), 2u);
}

TEST(ConfigYaml, ReadsHandWrittenFiles) {
  auto c = parseYaml(R"(
port: 8317
api-keys:
  - 12345
  - "abc"
claude-api-key:
  - api-key: sk-1
    models: [claude-a, {name: claude-b, alias: b}]
openai-compatibility:
  - name: x
    base-url: http://127.0.0.1:1/v1
    api-key: only-one
some-future-key: {a: 1}
)");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->port, 8317);
  EXPECT_EQ(c->apiKeys, (std::vector<std::string>{"12345", "abc"}));
  ASSERT_EQ(c->claudeApiKey.size(), 1u);
  EXPECT_EQ(c->claudeApiKey[0].models, (std::vector<ModelEntry>{{"claude-a", ""}, {"claude-b", "b"}}));
  ASSERT_EQ(c->openaiCompatibility.size(), 1u);
  EXPECT_EQ(c->openaiCompatibility[0].apiKeys, std::vector<std::string>{"only-one"});
  EXPECT_EQ(parseYaml("")->port, 0);
}

TEST(ConfigYaml, NamesTheKeyOfAWrongValueWithoutQuotingIt) {
  struct Case {
    const char* yaml;
    const char* key;
  };
  for (const Case& c : std::vector<Case>{
           {"port: secret-looking-value", "port"},
           {"port: 70000", "port"},
           {"port: -1", "port"},
           {"api-keys: secret-looking-value", "api-keys"},
           {"tls: [secret-looking-value]", "tls"},
           {"remote-management: {allow-remote: secret-looking-value}", "remote-management.allow-remote"},
           {"claude-api-key: [secret-looking-value]", "claude-api-key"},
           {"claude-api-key: [{api-key: k, models: [{alias: secret-looking-value}]}]", "claude-api-key[0].models"},
           {"openai-compatibility: [{name: x, headers: [secret-looking-value]}]", "openai-compatibility[0].headers"},
           {"payload: {filter: secret-looking-value}", "payload.filter"},
           {"- secret-looking-value", "top level"},
       }) {
    auto r = parseYaml(c.yaml);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_TRUE(r.error().is(ErrorKind::parse));
    EXPECT_NE(r.error().message().find(c.key), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().find("secret-looking-value"), std::string::npos) << r.error().message();
  }
  auto broken = parseYaml("a: [1, 2\nb: c");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("line"), std::string::npos);
}

TEST(ConfigFile, SavesAtomicallyWithOwnerOnlyModeAndLoadsBack) {
  testing::TempDir dir;
  const auto path = dir / "config.yaml";
  std::ofstream(path) << "old: content\n";
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(saveConfigFile(path, everythingSet()));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = loadConfigFile(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, everythingSet());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

TEST(ConfigFile, RefusesWhatIsNotARegularFileOfSaneSize) {
  testing::TempDir dir;
  EXPECT_TRUE(loadConfigFile(dir / "missing.yaml").error().is(ErrorKind::notFound));
  EXPECT_FALSE(loadConfigFile(dir.path()));
  std::ofstream(dir / "real.yaml") << "port: 1\n";
  std::filesystem::create_symlink(dir / "real.yaml", dir / "link.yaml");
  EXPECT_FALSE(loadConfigFile(dir / "link.yaml"));
  // A FIFO with no writer is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo((dir / "fifo.yaml").c_str(), 0600), 0);
  EXPECT_FALSE(loadConfigFile(dir / "fifo.yaml"));
  {
    std::ofstream big(dir / "big.yaml");
    big << "a: \"" << std::string(5u << 20, 'x') << "\"\n";
  }
  EXPECT_FALSE(loadConfigFile(dir / "big.yaml"));
  std::ofstream(dir / "bad.yaml") << "port: [\n";
  auto bad = loadConfigFile(dir / "bad.yaml");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::parse));
}

TEST(ConfigJson, MasksEverySecret) {
  Config c = everythingSet();
  c.apiKeys = {"client-key-0123456789"};
  const std::string dump = toMaskedJson(c).dump();
  for (const char* secret : {"client-key-0123456789", "sk-ant-1", "g-1", "g-2", "c-1", "v-1", "\"k1\"", "\"k2\"",
                             "amp-1", "abcdefghijklmnopqrstuu"}) {
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(dump.find("clie…6789"), std::string::npos);
  EXPECT_NE(dump.find("claude-x"), std::string::npos) << "model names stay readable";
  EXPECT_EQ(maskSecret(""), "");
  EXPECT_EQ(maskSecret("short"), "****");
}

}  // namespace
}  // namespace zelko::proxy
