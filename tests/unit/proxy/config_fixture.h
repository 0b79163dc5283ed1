#pragma once
// The configurations the proxy's configuration tests write and read back.
#include "proxy/config.h"

namespace zelko::proxy {

// The configuration the model bridge writes at every start.
inline Config bridgeConfig() {
  Config c = defaultConfig();
  c.host = "127.0.0.1";
  c.port = 43121;
  c.authDir = "/home/u/.config/zelko-client/model-bridge/auth";
  c.remoteManagement.allowRemote = false;
  c.remoteManagement.secretKey = "$2a$10$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  return c;
}

// Every key given a value.
inline Config everythingSet() {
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

}  // namespace zelko::proxy
