// Keys that providers refuse or rate-limit: the request moves on to another key, the key
// rests, and disable-cooling, request-retry, max-retry-interval and
// quota-exceeded.switch-project change that as their names say.
#include "proxy_fixture.h"

namespace zelko::proxy::test {
namespace {

using Failure = StandInProvider::Failure;

int callsWithKey(const StandInProvider& provider, const std::string& key) {
  int n = 0;
  for (const auto& r : provider.requests()) {
    n += r.header("authorization") == "Bearer " + key || r.header("x-api-key") == key ||
         r.header("x-goog-api-key") == key;
  }
  return n;
}

class Cooling : public ::testing::Test {
 protected:
  RunningProxy& start() {
    proxy = std::make_unique<RunningProxy>(config, dir.path());
    EXPECT_EQ(proxy->buildError(), "");
    return *proxy;
  }
  // One OpenAI-shaped account with the given keys, serving "gpt-stand-in".
  void openaiKeys(std::vector<std::string> keys) {
    config.openaiCompatibility = {
        OpenAICompatibility{"local", openai.baseUrl() + "/v1", std::move(keys), {{"gpt-stand-in", ""}}, {}}};
  }
  Reply ask(Client& client) { return client.post("/v1/chat/completions", chat("gpt-stand-in", "hi")); }

  StandInProvider openai{ProviderKind::openai};
  testing::TempDir dir;
  Config config = defaultConfig();
  std::unique_ptr<RunningProxy> proxy;
};

// Every provider's own way of refusing a key moves the request on and rests the key: of
// six requests none fails, and the bad key is asked once.
TEST_F(Cooling, ARefusedKeyInEveryProvidersFormRests) {
  const struct {
    const char* name;
    ProviderKind kind;
    Failure failure;
  } cases[] = {
      {"OpenAI 401", ProviderKind::openai, Failure{401, {}, "", 0}},
      {"Claude 403", ProviderKind::claude, Failure{403, {}, "", 0}},
      {"Gemini 400 API_KEY_INVALID", ProviderKind::gemini, StandInProvider::geminiKeyInvalid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInProvider provider(c.kind);
    provider.failKeyWith("bad", c.failure);
    testing::TempDir here;
    Config conf = defaultConfig();
    std::string path = "/v1/chat/completions";
    Json request = chat("m", "hi");
    if (c.kind == ProviderKind::claude) {
      conf.claudeApiKey = {KeyAccount{"bad", provider.baseUrl(), {{"m", ""}}, {}},
                           KeyAccount{"good", provider.baseUrl(), {{"m", ""}}, {}}};
      path = "/v1/messages";
      request = Json{{"model", "m"}, {"max_tokens", 5}, {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};
    } else if (c.kind == ProviderKind::gemini) {
      conf.geminiApiKey = {KeyAccount{"bad", provider.baseUrl(), {{"m", ""}}, {}},
                           KeyAccount{"good", provider.baseUrl(), {{"m", ""}}, {}}};
      path = "/v1beta/models/m:generateContent";
      request = Json{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", "hi"}}})}}})}};
    } else {
      conf.openaiCompatibility = {OpenAICompatibility{"p", provider.baseUrl(), {"bad", "good"}, {{"m", ""}}, {}}};
    }
    RunningProxy running(conf, here.path());
    Client client(running.port());
    for (int i = 0; i < 6; ++i) {
      auto r = client.post(path, request);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_NE(r.body.find(":good"), std::string::npos) << r.body;
    }
    EXPECT_EQ(callsWithKey(provider, "bad"), 1);
  }
}

TEST_F(Cooling, AGeminiRequestErrorIsAnsweredNotFailedOver) {
  StandInProvider gemini(ProviderKind::gemini);
  gemini.failKeyWith("first", Failure{400, {}, R"({"error":{"code":400,"message":"Invalid JSON payload","status":"INVALID_ARGUMENT"}})", 0});
  config.geminiApiKey = {KeyAccount{"first", gemini.baseUrl(), {{"m", ""}}, {}},
                         KeyAccount{"second", gemini.baseUrl(), {{"m", ""}}, {}}};
  Client client(start().port());
  const Json request{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", "hi"}}})}}})}};
  auto r = client.post("/v1beta/models/m:generateContent", request);
  // Round-robin starts at the first key: its 400 (read to look for the reason) reaches
  // the client whole.
  ASSERT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"]["message"], "Invalid JSON payload");
  EXPECT_EQ(gemini.requestCount(), 1u);
}

TEST_F(Cooling, ARateLimitedKeyRestsForItsRetryAfterWhileAnotherServes) {
  openai.failKeyWith("busy", Failure{429, {"Retry-After: 30"}, "", 0});
  openaiKeys({"busy", "free"});
  Client client(start().port());
  for (int i = 0; i < 5; ++i) {
    auto r = ask(client);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find(":free says"), std::string::npos);
  }
  EXPECT_EQ(callsWithKey(openai, "busy"), 1);
  EXPECT_TRUE(proxy->logContains("answered 429, trying the next key"));
}

TEST_F(Cooling, WhenEveryKeyRestsTheClientIsToldWhenToComeBack) {
  openai.failKeyWith("only", Failure{429, {"Retry-After: 30"}, "", 0});
  openaiKeys({"only"});
  Client client(start().port());
  // The provider's own 429 first, then the proxy's, without asking the provider again.
  auto first = ask(client);
  EXPECT_EQ(first.status, 429);
  EXPECT_EQ(first.header("retry-after"), "30");
  auto second = ask(client);
  ASSERT_EQ(second.status, 429) << second.body;
  const int after = std::stoi(second.header("retry-after"));
  EXPECT_GE(after, 1);
  EXPECT_LE(after, 30);
  EXPECT_NE(second.json()["error"]["message"].get<std::string>().find("resting after a rate limit"), std::string::npos);
  EXPECT_EQ(openai.requestCount(), 1u);
}

TEST_F(Cooling, ARequestWaitsForARestWithinMaxRetryInterval) {
  // The key's one 429 asks for a second; the request may wait up to five.
  openai.failKeyWith("only", Failure{429, {"Retry-After: 1"}, "", 1});
  openaiKeys({"only"});
  config.maxRetryInterval = 5;
  Client client(start().port());
  auto r = ask(client);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(openai.requestCount(), 2u);
}

TEST_F(Cooling, DisableCoolingTriesEveryKeyAtEveryTurn) {
  openai.failKeyWith("busy", Failure{429, {"Retry-After: 30"}, "", 0});
  openaiKeys({"busy", "free"});
  config.disableCooling = true;
  Client client(start().port());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(ask(client).status, 200);
  EXPECT_EQ(callsWithKey(openai, "busy"), 2);  // its turn comes every other request
}

TEST_F(Cooling, RequestRetrySendsAPassingFailureAgain) {
  for (int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    StandInProvider provider(ProviderKind::openai);
    provider.failKeyWith("only", Failure{503, {}, "", 1});
    testing::TempDir here;
    Config conf = defaultConfig();
    conf.openaiCompatibility = {OpenAICompatibility{"p", provider.baseUrl(), {"only"}, {{"m", ""}}, {}}};
    conf.requestRetry = retries;
    RunningProxy running(conf, here.path());
    Client client(running.port());
    auto r = client.post("/v1/chat/completions", chat("m", "hi"));
    EXPECT_EQ(r.status, retries == 0 ? 503 : 200) << r.body;
    EXPECT_EQ(provider.requestCount(), retries == 0 ? 1u : 2u);
  }
}

TEST_F(Cooling, SwitchProjectMovesOnToAnotherAccountFirst) {
  for (bool switchProject : {false, true}) {
    SCOPED_TRACE(switchProject);
    StandInProvider provider(ProviderKind::openai);
    provider.failKeyWith("a1", Failure{429, {"Retry-After: 30"}, "", 0});
    provider.failKeyWith("a2", Failure{429, {"Retry-After: 30"}, "", 0});
    testing::TempDir here;
    Config conf = defaultConfig();
    conf.openaiCompatibility = {OpenAICompatibility{"a", provider.baseUrl(), {"a1", "a2"}, {{"m", ""}}, {}},
                                OpenAICompatibility{"b", provider.baseUrl(), {"b1"}, {{"m", ""}}, {}}};
    conf.quotaExceeded.switchProject = switchProject;
    RunningProxy running(conf, here.path());
    Client client(running.port());
    auto r = client.post("/v1/chat/completions", chat("m", "hi"));
    ASSERT_EQ(r.status, 200) << r.body;
    // Round-robin starts at a1; with switch-project its account's other key is skipped.
    EXPECT_EQ(callsWithKey(provider, "a2"), switchProject ? 0 : 1);
  }
}

TEST_F(Cooling, SwitchPreviewModelServesARateLimitedModelFromItsPreview) {
  for (bool switchPreview : {false, true}) {
    SCOPED_TRACE(switchPreview);
    StandInProvider provider(ProviderKind::openai);
    provider.failKeyWith("a", Failure{429, {"Retry-After: 30"}, "", 0});
    testing::TempDir here;
    Config conf = defaultConfig();
    conf.openaiCompatibility = {OpenAICompatibility{"a", provider.baseUrl(), {"a"}, {{"m", ""}}, {}},
                                OpenAICompatibility{"p", provider.baseUrl(), {"p"}, {{"m-preview-05", ""}}, {}}};
    conf.quotaExceeded.switchPreviewModel = switchPreview;
    RunningProxy running(conf, here.path());
    Client client(running.port());
    // The 429 itself, and a request while the key rests.
    for (int i = 0; i < 2; ++i) {
      auto r = client.post("/v1/chat/completions", chat("m", "hi"));
      ASSERT_EQ(r.status, switchPreview ? 200 : 429) << r.body;
      if (switchPreview) {
        EXPECT_NE(r.body.find("openai:m-preview-05:p says"), std::string::npos) << r.body;
      }
    }
  }
}

}  // namespace
}  // namespace zelko::proxy::test
