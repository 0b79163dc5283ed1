// Requests for models that only an account of another shape serves: OpenAI chat to Claude
// and Gemini, Claude messages to OpenAI-shaped and Gemini accounts; text, tools, images,
// usage details and the provider's headers.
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

const Json weatherTool = Json::array({Json{{"type", "function"},
                                           {"function", Json{{"name", "get_weather"},
                                                             {"parameters", Json{{"type", "object"},
                                                                                 {"properties", Json{{"location", Json{{"type", "string"}}}}}}}}}}});

// The tool call a chat answer holds, whole or streamed: id, name and the whole arguments.
struct SeenCall {
  std::string id, name, arguments, finish;
};
SeenCall chatToolCall(const Reply& r, bool stream) {
  SeenCall out;
  if (!stream) {
    const Json j = r.json();
    const Json& call = j["choices"][0]["message"]["tool_calls"][0];
    return {call["id"], call["function"]["name"], call["function"]["arguments"], j["choices"][0]["finish_reason"]};
  }
  for (const auto& e : sseEvents(r.body)) {
    if (!e.data.is_object() || e.data["choices"].empty()) continue;
    const Json& choice = e.data["choices"][0];
    if (choice["finish_reason"].is_string()) out.finish = choice["finish_reason"];
    if (!choice["delta"].contains("tool_calls")) continue;
    const Json& c = choice["delta"]["tool_calls"][0];
    if (c.contains("id")) out.id = c["id"];
    if (c["function"].contains("name")) out.name = c["function"]["name"];
    out.arguments += c["function"].value("arguments", "");
  }
  return out;
}

TEST_F(Translation, ToolCallsAndResultsGoBothWaysWithClaudeAndGemini) {
  Client client(proxy->port());
  for (const std::string model : {"sonnet", "gemini-stand-in"}) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(model + (stream ? " streamed" : ""));
      Json ask = chat(model, "weather in Paris?", stream);
      ask["tools"] = weatherTool;
      auto r = client.post("/v1/chat/completions", ask);
      ASSERT_EQ(r.status, 200) << r.body;
      const SeenCall call = chatToolCall(r, stream);
      EXPECT_EQ(call.name, "get_weather");
      EXPECT_EQ(Json::parse(call.arguments), (Json{{"location", "Paris"}}));
      EXPECT_EQ(call.finish, "tool_calls");
      ASSERT_FALSE(call.id.empty());

      Json answer = ask;
      answer["messages"].push_back(Json{{"role", "assistant"}, {"content", nullptr},
                                        {"tool_calls", Json::array({Json{{"id", call.id}, {"type", "function"},
                                                                         {"function", Json{{"name", call.name}, {"arguments", call.arguments}}}}})}});
      answer["messages"].push_back(Json{{"role", "tool"}, {"tool_call_id", call.id}, {"content", "sunny"}});
      auto done = client.post("/v1/chat/completions", answer);
      ASSERT_EQ(done.status, 200) << done.body;
      const std::string text = stream ? done.body : done.json()["choices"][0]["message"]["content"].get<std::string>();
      EXPECT_NE(text.find("got sunny says hello"), std::string::npos) << text;
    }
  }
}

TEST_F(Translation, ImagesReachClaudeAndGemini) {
  Client client(proxy->port());
  for (const std::string model : {"sonnet", "gemini-stand-in"}) {
    Json ask = chat(model, "");
    ask["messages"][0]["content"] = Json::array({Json{{"type", "text"}, {"text", "what is this?"}},
                                                 Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:image/png;base64,iVBORw0KGgo="}}}}});
    auto r = client.post("/v1/chat/completions", ask);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.json()["choices"][0]["message"]["content"].get<std::string>().find("saw image/png"), std::string::npos) << r.body;
  }
}

TEST_F(Translation, ErrorsKeepTheProvidersStatusRetryAndRequestIdHeaders) {
  Client client(proxy->port());
  claude.failKey("claude-key", 429);
  auto limited = client.post("/v1/chat/completions", chat("sonnet", "hi"));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.json()["error"]["message"], "stand-in refused the key");
  EXPECT_EQ(limited.json()["error"]["type"], "rate_limit_error");
  EXPECT_EQ(limited.json()["error"]["code"], "rate_limit_exceeded") << "OpenAI's codes are texts";
  EXPECT_EQ(limited.header("retry-after"), "7");
  EXPECT_EQ(limited.header("anthropic-ratelimit-requests-remaining"), "99");
  EXPECT_FALSE(limited.header("x-request-id").empty()) << "the OpenAI SDK's name for the provider's request id";

  // Our own errors in OpenAI's shape carry a text code as well.
  auto missing = client.post("/v1/chat/completions", chat("no-such-model", "hi"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.json()["error"]["code"].is_string()) << missing.body;

  Json streamed = chat("gemini-stand-in", "hi", true);
  streamed["tools"] = weatherTool;  // answered by the stand-in's full answers, which carry its headers
  auto ok = client.post("/v1/chat/completions", streamed);
  ASSERT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.header("x-goog-request-id").starts_with("req_standin_")) << "kept on a streamed answer too";
}

TEST_F(Translation, UsageDetailsAreCarriedOver) {
  Client client(proxy->port());
  Json ask = chat("gemini-stand-in", "hi");
  ask["tools"] = weatherTool;  // the stand-in reports thinking and cached tokens on these answers
  auto r = client.post("/v1/chat/completions", ask);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json usage = r.json()["usage"];
  EXPECT_EQ(usage["completion_tokens_details"]["reasoning_tokens"], 2);
  EXPECT_EQ(usage["completion_tokens"], 7);
  EXPECT_EQ(usage["prompt_tokens_details"]["cached_tokens"], 1);

  Json claudeAsk = chat("sonnet", "hi");
  claudeAsk["tools"] = weatherTool;
  auto c = client.post("/v1/chat/completions", claudeAsk);
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(c.json()["usage"]["prompt_tokens"], 5);
  EXPECT_EQ(c.json()["usage"]["prompt_tokens_details"]["cached_tokens"], 2);
}

TEST_F(Translation, MessagesReachOpenAIAndGeminiAccounts) {
  StandInProvider openai{ProviderKind::openai};
  Config c = defaultConfig();
  c.openaiCompatibility = {OpenAICompatibility{"local", openai.baseUrl() + "/v1", {"openai-key"}, {{"gpt-stand-in", ""}}, {}}};
  c.geminiApiKey = {KeyAccount{"gemini-key", gemini.baseUrl(), {{"gemini-stand-in", ""}}, {}}};
  testing::TempDir other;
  RunningProxy p(c, other.path());
  Client client(p.port());
  const Json tools = Json::array({Json{{"name", "get_weather"}, {"input_schema", Json{{"type", "object"}}}}});
  for (const std::string model : {"gpt-stand-in", "gemini-stand-in"}) {
    const std::string kind = model.substr(0, model.find('-')) == "gpt" ? "openai" : "gemini";
    for (bool stream : {false, true}) {
      SCOPED_TRACE(model + (stream ? " streamed" : ""));
      Json ask{{"model", model}, {"max_tokens", 20}, {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};
      if (stream) ask["stream"] = true;
      auto r = client.post("/v1/messages", ask, {{"anthropic-version", "2023-06-01"}});
      ASSERT_EQ(r.status, 200) << r.body;
      std::string text;
      if (!stream) {
        EXPECT_EQ(r.json()["type"], "message");
        EXPECT_EQ(r.json()["stop_reason"], "end_turn");
        text = r.json()["content"][0]["text"];
      } else {
        const auto events = sseEvents(r.body);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().name, "message_start");
        EXPECT_EQ(events.back().name, "message_stop");
        for (const auto& e : events) {
          if (e.name == "content_block_delta") text += e.data["delta"]["text"].get<std::string>();
        }
      }
      EXPECT_EQ(text, kind + ":" + model + ":" + kind + "-key says hello");

      // A tool round in Claude's own terms.
      ask["tools"] = tools;
      auto call = client.post("/v1/messages", ask);
      ASSERT_EQ(call.status, 200) << call.body;
      std::string id, input;
      if (!stream) {
        const Json block = call.json()["content"][0];
        EXPECT_EQ(block["type"], "tool_use");
        EXPECT_EQ(call.json()["stop_reason"], "tool_use");
        id = block["id"];
        input = block["input"].dump();
      } else {
        for (const auto& e : sseEvents(call.body)) {
          if (e.name == "content_block_start" && e.data["content_block"]["type"] == "tool_use") id = e.data["content_block"]["id"];
          if (e.name == "content_block_delta" && e.data["delta"]["type"] == "input_json_delta")
            input += e.data["delta"]["partial_json"].get<std::string>();
          if (e.name == "message_delta") {
            EXPECT_EQ(e.data["delta"]["stop_reason"], "tool_use");
          }
        }
      }
      EXPECT_EQ(Json::parse(input), (Json{{"location", "Paris"}}));
      ask["messages"].push_back(Json{{"role", "assistant"}, {"content", Json::array({Json{{"type", "tool_use"}, {"id", id}, {"name", "get_weather"}, {"input", Json::parse(input)}}})}});
      ask["messages"].push_back(Json{{"role", "user"}, {"content", Json::array({Json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "sunny"}}})}});
      auto done = client.post("/v1/messages", ask);
      ASSERT_EQ(done.status, 200) << done.body;
      EXPECT_NE(done.body.find("got sunny says hello"), std::string::npos) << done.body;
    }
  }
  // Claude's own errors shape, with the provider's status.
  auto missing = client.post("/v1/messages", Json{{"model", "nobody"}, {"max_tokens", 1}, {"messages", Json::array()}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["type"], "error");
}

TEST_F(Translation, EmbeddingsAreNeverTranslated) {
  Client client(proxy->port());
  EXPECT_EQ(client.post("/v1/embeddings", Json{{"model", "sonnet"}, {"input", "x"}}).status, 404);
}

}  // namespace
}  // namespace zelko::proxy::test
