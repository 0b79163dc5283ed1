// The management API's settings: every scalar of the file read, changed (checked, saved,
// in force at once) and refused when wrong; the keys resting after refusals and 429s.
#include "proxy_fixture.h"

namespace zelko::proxy::test {
namespace {

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Settings : public ::testing::Test {
 protected:
  Settings() {
    config.ampcode.upstreamApiKey = "amp-secret-0123456789abcdef";
    config.openaiCompatibility = {OpenAICompatibility{"local", openai.baseUrl(), {"sk-busy-0123456789abcdef", "sk-free-0123456789abcdef"},
                                                      {{"gpt-stand-in", ""}}, {}}};
    enableManagement(config);
    proxy = std::make_unique<RunningProxy>(config, dir.path());
    EXPECT_EQ(proxy->buildError(), "");
  }
  Reply put(Client& client, const std::string& path, const Json& body) {
    return client.send(http::verb::put, "/v0/management/" + path, body.dump(), managementAuth());
  }
  Reply patch(Client& client, const Json& body) {
    return client.send(http::verb::patch, "/v0/management/settings", body.dump(), managementAuth());
  }
  Config onDisk() {
    auto c = loadConfigFile(proxy->configPath());
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : Config{};
  }

  StandInProvider openai{ProviderKind::openai};
  testing::TempDir dir;
  Config config = defaultConfig();
  std::unique_ptr<RunningProxy> proxy;
};

TEST_F(Settings, ListsEveryScalarNestedAsInTheFileWithSecretsMasked) {
  Client client(proxy->port());
  auto r = client.get("/v0/management/settings", managementAuth());
  ASSERT_EQ(r.status, 200) << r.body;
  const Json s = r.json();
  EXPECT_EQ(s["request-retry"], 0);
  EXPECT_EQ(s["disable-cooling"], false);
  EXPECT_EQ(s["quota-exceeded"]["switch-project"], false);
  EXPECT_EQ(s["streaming"]["keepalive-seconds"], 0) << "keys the file leaves out at zero are settings too";
  EXPECT_EQ(s["ampcode"]["upstream-api-key"], "amp-…cdef");
  EXPECT_EQ(s["remote-management"]["secret-key"], maskSecret(config.remoteManagement.secretKey));
  EXPECT_FALSE(s.contains("api-keys")) << "lists have their own endpoints";
  EXPECT_FALSE(s.contains("openai-compatibility"));

  auto one = client.get("/v0/management/quota-exceeded/switch-preview-model", managementAuth());
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json(), (Json{{"switch-preview-model", false}}));
}

TEST_F(Settings, AChangeIsSavedAndInForceAtOnce) {
  Client client(proxy->port());
  auto r = put(client, "request-retry", Json{{"value", 2}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["request-retry"], 2);
  auto p = patch(client, Json{{"quota-exceeded", Json{{"switch-project", true}}}, {"disable-cooling", true},
                              {"ampcode", Json{{"upstream-api-key", "amp-…cdef"}}}});
  ASSERT_EQ(p.status, 200) << p.body;
  const Config saved = onDisk();
  EXPECT_EQ(saved.requestRetry, 2);
  EXPECT_TRUE(saved.quotaExceeded.switchProject);
  EXPECT_TRUE(saved.disableCooling);
  EXPECT_EQ(saved.ampcode.upstreamApiKey, "amp-secret-0123456789abcdef") << "a masked secret sent back keeps the stored one";
  EXPECT_EQ(saved.openaiCompatibility, config.openaiCompatibility) << "everything else stays";
  EXPECT_EQ(client.get("/v0/management/request-retry", managementAuth()).json(), (Json{{"request-retry", 2}}));

  // In force for the next request: with cooling off, a rate-limited key is asked again.
  openai.failKeyWith("sk-busy-0123456789abcdef", StandInProvider::Failure{429, {"Retry-After: 30"}, "", 0});
  for (int i = 0; i < 4; ++i) ASSERT_EQ(client.post("/v1/chat/completions", chat("gpt-stand-in", "hi")).status, 200);
  int busy = 0;
  for (const auto& req : openai.requests()) busy += req.header("authorization") == "Bearer sk-busy-0123456789abcdef";
  EXPECT_EQ(busy, 2);
}

TEST_F(Settings, RefusesWhatTheFileCouldNotHoldAndChangesNothing) {
  Client client(proxy->port());
  const struct {
    const char* name;
    std::string path;
    Json body;
    bool patchAll;
    int status;
    const char* says;
  } cases[] = {
      {"unknown setting", "settings", Json{{"no-such-setting", 1}}, true, 404, "no setting no-such-setting"},
      {"unknown nested", "settings", Json{{"quota-exceeded", Json{{"nope", true}}}}, true, 404, "quota-exceeded/nope"},
      {"wrong type", "request-retry", Json{{"value", "three"}}, false, 400, "request-retry: expected a whole number"},
      {"below range", "max-retry-interval", Json{{"value", -1}}, false, 400, "max-retry-interval"},
      {"flag given a number", "disable-cooling", Json{{"value", 1}}, false, 400, "expected true or false"},
      {"a list", "settings", Json{{"api-keys", "k"}}, true, 400, "api-keys is a list"},
      {"a mapping given a value", "settings", Json{{"quota-exceeded", true}}, true, 400, "quota-exceeded holds settings"},
      {"read-only", "remote-management/secret-key", Json{{"value", "x"}}, false, 400, "set by the program"},
      {"cannot serve", "settings", Json{{"tls", Json{{"enable", true}}}}, true, 400, "tls"},
      {"no value", "request-retry", Json{{"request-retry", 1}}, false, 400, "expected {\"value\""},
  };
  const std::string before = fileText(proxy->configPath());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.patchAll ? patch(client, c.body) : put(client, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.json()["error"]["message"].get<std::string>().find(c.says), std::string::npos) << r.body;
  }
  EXPECT_EQ(fileText(proxy->configPath()), before);
  EXPECT_EQ(client.send(http::verb::post, "/v0/management/request-retry", "{}", managementAuth()).status, 405);
}

TEST_F(Settings, ListsTheKeysRestingWithTheirReasonMasked) {
  openai.failKeyWith("sk-busy-0123456789abcdef", StandInProvider::Failure{429, {"Retry-After: 30"}, "", 0});
  Client client(proxy->port());
  ASSERT_EQ(client.post("/v1/chat/completions", chat("gpt-stand-in", "hi")).status, 200);
  auto r = client.get("/v0/management/cooling", managementAuth());
  ASSERT_EQ(r.status, 200) << r.body;
  const Json resting = r.json()["resting"];
  ASSERT_EQ(resting.size(), 1u) << r.body;
  EXPECT_EQ(resting[0]["account"], "openai-compatibility[0]");
  EXPECT_EQ(resting[0]["key"], "sk-b…cdef");
  EXPECT_EQ(resting[0]["reason"], "rate-limited");
  EXPECT_GT(resting[0]["seconds-left"].get<int>(), 0);
  EXPECT_LE(resting[0]["seconds-left"].get<int>(), 30);
}

TEST_F(Settings, UsageStatisticsAreKeptOnlyWhileSwitchedOn) {
  Client client(proxy->port());
  ASSERT_EQ(client.post("/v1/chat/completions", chat("gpt-stand-in", "hi")).status, 200);
  auto off = client.get("/v0/management/usage", managementAuth());
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.json()["enabled"], false);
  EXPECT_EQ(off.json()["total"]["requests"], 0);

  ASSERT_EQ(put(client, "usage-statistics-enabled", Json{{"value", true}}).status, 200);
  openai.failKeyWith("sk-busy-0123456789abcdef", StandInProvider::Failure{401, {}, "", 0});
  // Plain, streamed with usage, and one that first meets the refused key.
  Json streamed = chat("gpt-stand-in", "hi", true);
  streamed["stream_options"] = Json{{"include_usage", true}};
  for (const Json& request : {chat("gpt-stand-in", "hi"), streamed, chat("gpt-stand-in", "hi")})
    ASSERT_EQ(client.post("/v1/chat/completions", request).status, 200);
  auto on = client.get("/v0/management/usage", managementAuth());
  ASSERT_EQ(on.status, 200) << on.body;
  const Json u = on.json();
  EXPECT_EQ(u["enabled"], true);
  EXPECT_EQ(u["total"], (Json{{"requests", 4}, {"failures", 1}, {"input-tokens", 9}, {"output-tokens", 15}})) << on.body;
  ASSERT_EQ(u["accounts"].size(), 1u);
  EXPECT_EQ(u["accounts"][0]["account"], "openai-compatibility[0]");
  EXPECT_EQ(u["accounts"][0]["model"], "gpt-stand-in");

  EXPECT_EQ(client.send(http::verb::delete_, "/v0/management/usage", "", managementAuth()).status, 200);
  EXPECT_EQ(client.get("/v0/management/usage", managementAuth()).json()["total"]["requests"], 0);
}

}  // namespace
}  // namespace zelko::proxy::test
