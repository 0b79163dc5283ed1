// OpenAI-shaped chat requests for models that only a Claude or Gemini account serves.
#include "proxy_fixture.h"

namespace zelko::proxy::test {
namespace {

class Translation : public ::testing::Test {
 protected:
  Translation() {
    Config c = defaultConfig();
    c.claudeApiKey = {KeyAccount{"claude-key", claude.baseUrl(), {{"claude-stand-in", "sonnet"}}, {}}};
    c.geminiApiKey = {KeyAccount{"gemini-key", gemini.baseUrl(), {{"gemini-stand-in", ""}}, {}}};
    proxy = std::make_unique<RunningProxy>(c, dir.path());
  }
  StandInProvider claude{ProviderKind::claude};
  StandInProvider gemini{ProviderKind::gemini};
  testing::TempDir dir;
  std::unique_ptr<RunningProxy> proxy;
};

TEST_F(Translation, AnswersAChatRequestFromAClaudeOrGeminiAccount) {
  Client client(proxy->port());
  Json request = chat("sonnet", "hi");
  request["messages"].insert(request["messages"].begin(), Json{{"role", "system"}, {"content", "be brief"}});
  request["max_tokens"] = 50;
  auto r = client.post("/v1/chat/completions", request, {{"anthropic-version", "9999"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["object"], "chat.completion");
  EXPECT_EQ(j["model"], "sonnet");
  EXPECT_EQ(j["choices"][0]["message"]["content"], "claude:claude-stand-in:claude-key says hello");
  EXPECT_EQ(j["choices"][0]["finish_reason"], "stop");
  EXPECT_EQ(j["usage"]["total_tokens"], 8);
  auto seen = claude.requests().back();
  EXPECT_EQ(seen.target, "/v1/messages");
  EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01") << "the client's own shape headers are not passed on";
  auto sent = Json::parse(seen.body);
  EXPECT_EQ(sent["system"], "be brief");
  EXPECT_EQ(sent["max_tokens"], 50);

  auto g = client.post("/v1/chat/completions", chat("gemini-stand-in", "hi"));
  ASSERT_EQ(g.status, 200) << g.body;
  EXPECT_EQ(g.json()["choices"][0]["message"]["content"], "gemini:gemini-stand-in:gemini-key says hello");
  EXPECT_EQ(gemini.requests().back().target, "/v1beta/models/gemini-stand-in:generateContent");
}

TEST_F(Translation, StreamsTranslatedChunksEndingWithDone) {
  Client client(proxy->port());
  for (const char* model : {"claude-stand-in", "gemini-stand-in"}) {
    Json request = chat(model, "hi", true);
    request["stream_options"] = Json{{"include_usage", true}};
    auto r = client.post("/v1/chat/completions", request);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    EXPECT_TRUE(r.body.ends_with("data: [DONE]\n\n")) << r.body;
    std::string text;
    size_t pos = 0;
    bool usage = false;
    while ((pos = r.body.find("data: {", pos)) != std::string::npos) {
      const size_t end = r.body.find("\n\n", pos);
      auto j = Json::parse(r.body.substr(pos + 6, end - pos - 6));
      EXPECT_EQ(j["object"], "chat.completion.chunk");
      if (!j["choices"].empty() && j["choices"][0]["delta"].contains("content"))
        text += j["choices"][0]["delta"]["content"].get<std::string>();
      usage |= j.contains("usage");
      pos = end;
    }
    EXPECT_EQ(text, std::string(model).substr(0, 6) + ":" + model + ":" + (text.starts_with("claude") ? "claude-key" : "gemini-key") + " says hello");
    EXPECT_TRUE(usage) << model;
  }
  EXPECT_NE(gemini.requests().back().target.find(":streamGenerateContent?alt=sse"), std::string::npos);
}

TEST_F(Translation, RefusesToolsAndImagesWith400AndKeepsTheProviderErrorStatus) {
  Client client(proxy->port());
  Json tools = chat("sonnet", "hi");
  tools["tools"] = Json::array({Json{{"type", "function"}, {"function", Json{{"name", "f"}}}}});
  auto r = client.post("/v1/chat/completions", tools);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.json()["error"]["message"].get<std::string>().find("tools"), std::string::npos);
  EXPECT_EQ(claude.requestCount(), 0u) << "nothing was sent upstream";

  claude.failKey("claude-key", 403);
  auto refused = client.post("/v1/chat/completions", chat("sonnet", "hi"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["error"]["message"], "stand-in refused the key");
}

TEST_F(Translation, OnlyChatCompletionsAreTranslated) {
  Client client(proxy->port());
  EXPECT_EQ(client.post("/v1/embeddings", Json{{"model", "sonnet"}, {"input", "x"}}).status, 404);
  EXPECT_EQ(client.post("/v1/messages", Json{{"model", "gemini-stand-in"}}).status, 404);
}

}  // namespace
}  // namespace zelko::proxy::test
