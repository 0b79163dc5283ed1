#include "proxy/config.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "config_fixture.h"

namespace zelko::proxy {
namespace {

std::vector<std::string> keysOf(const YAML::Node& map) {
  std::vector<std::string> keys;
  for (const auto& item : map) keys.push_back(item.first.as<std::string>());
  return keys;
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
