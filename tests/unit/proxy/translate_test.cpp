#include "proxy/translate.h"

#include <gtest/gtest.h>

namespace zelko::proxy {
namespace {

using Json = nlohmann::ordered_json;

Json chatWith(Json extra) {
  Json chat{{"model", "m"},
            {"messages", Json::array({Json{{"role", "system"}, {"content", "be brief"}},
                                      Json{{"role", "user"}, {"content", "hi"}},
                                      Json{{"role", "assistant"}, {"content", Json::array({Json{{"type", "text"}, {"text", "hello"}}})}},
                                      Json{{"role", "user"}, {"content", "again"}}})}};
  for (auto& [k, v] : extra.items()) chat[k] = v;
  return chat;
}

TEST(TranslateRequest, CarriesSystemTurnsAndSamplingToClaude) {
  auto out = chatRequestToClaude(chatWith(Json{{"temperature", 0.5}, {"top_p", 0.9}, {"max_tokens", 77}, {"stop", "END"}, {"stream", true}}),
                                 "claude-x");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ((*out)["model"], "claude-x");
  EXPECT_EQ((*out)["system"], "be brief");
  EXPECT_EQ((*out)["max_tokens"], 77);
  EXPECT_EQ((*out)["temperature"], 0.5);
  EXPECT_EQ((*out)["top_p"], 0.9);
  EXPECT_EQ((*out)["stop_sequences"], Json::array({"END"}));
  EXPECT_EQ((*out)["stream"], true);
  ASSERT_EQ((*out)["messages"].size(), 3u);
  EXPECT_EQ((*out)["messages"][1], (Json{{"role", "assistant"}, {"content", "hello"}}));
  // Claude needs a token limit; one is supplied when the client gave none.
  EXPECT_TRUE((*chatRequestToClaude(chatWith(Json::object()), "c")).contains("max_tokens"));
}

TEST(TranslateRequest, CarriesSystemTurnsAndSamplingToGemini) {
  auto out = chatRequestToGemini(chatWith(Json{{"temperature", 0.2}, {"max_completion_tokens", 9}, {"stop", Json::array({"a", "b"})}}));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ((*out)["systemInstruction"]["parts"][0]["text"], "be brief");
  ASSERT_EQ((*out)["contents"].size(), 3u);
  EXPECT_EQ((*out)["contents"][1]["role"], "model");
  EXPECT_EQ((*out)["contents"][2]["parts"][0]["text"], "again");
  EXPECT_EQ((*out)["generationConfig"], (Json{{"temperature", 0.2}, {"maxOutputTokens", 9}, {"stopSequences", Json::array({"a", "b"})}}));
}

TEST(TranslateRequest, RefusesWhatItCannotCarryOver) {
  struct Case {
    const char* name;
    Json chat;
    const char* says;
  };
  const auto userParts = [](Json parts) {
    return Json{{"model", "m"}, {"messages", Json::array({Json{{"role", "user"}, {"content", std::move(parts)}}})}};
  };
  for (const Case& c : std::vector<Case>{
           {"old function form", chatWith(Json{{"functions", Json::array({Json{{"name", "f"}}})}}), "functions"},
           {"provider tools", chatWith(Json{{"tools", Json::array({Json{{"type", "web_search"}}})}}), "tools of type web_search"},
           {"unnamed tool", chatWith(Json{{"tools", Json::array({Json{{"type", "function"}, {"function", Json::object()}}})}}), "name"},
           {"image not base64", userParts(Json::array({Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:image/png,abc"}}}}})), "base64"},
           {"audio", userParts(Json::array({Json{{"type", "input_audio"}}})), "input_audio"},
           {"arguments not an object",
            Json{{"model", "m"}, {"messages", Json::array({Json{{"role", "assistant"}, {"tool_calls", Json::array({Json{{"id", "a"}, {"function", Json{{"name", "f"}, {"arguments", "[1]"}}}}})}}})}},
            "JSON object"},
           {"several choices", chatWith(Json{{"n", 2}}), "n other than 1"},
           {"json mode", chatWith(Json{{"response_format", Json{{"type", "json_object"}}}}), "response_format"},
           {"no messages", Json{{"model", "m"}}, "messages"},
           {"only system", Json{{"model", "m"}, {"messages", Json::array({Json{{"role", "system"}, {"content", "x"}}})}}, "no user"},
           {"bad temperature", chatWith(Json{{"temperature", "hot"}}), "temperature"},
       }) {
    for (bool claude : {true, false}) {
      auto out = claude ? chatRequestToClaude(c.chat, "x") : chatRequestToGemini(c.chat);
      ASSERT_FALSE(out) << c.name;
      EXPECT_NE(out.error().message().find(c.says), std::string::npos) << c.name << ": " << out.error().message();
    }
  }
  // Settings that ask for nothing extra are fine.
  EXPECT_TRUE(chatRequestToClaude(chatWith(Json{{"n", 1}, {"tools", Json::array()}, {"logprobs", false}}), "x"));
}

TEST(TranslateAnswer, ClaudeMessageBecomesAChatCompletion) {
  const Json msg{{"id", "msg_1"}, {"type", "message"}, {"content", Json::array({Json{{"type", "text"}, {"text", "a"}}, Json{{"type", "text"}, {"text", "b"}}})},
                 {"stop_reason", "max_tokens"}, {"usage", Json{{"input_tokens", 3}, {"output_tokens", 4}}}};
  auto out = claudeResponseToChat(msg, "alias");
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["model"], "alias");
  EXPECT_EQ((*out)["object"], "chat.completion");
  EXPECT_EQ((*out)["choices"][0]["message"]["content"], "ab");
  EXPECT_EQ((*out)["choices"][0]["finish_reason"], "length");
  EXPECT_EQ((*out)["usage"]["prompt_tokens"], 3);
  EXPECT_EQ((*out)["usage"]["completion_tokens"], 4);
  EXPECT_EQ((*out)["usage"]["total_tokens"], 7);
  // A block that only the provider can run has no chat form.
  Json serverTool = msg;
  serverTool["content"].push_back(Json{{"type", "server_tool_use"}});
  EXPECT_FALSE(claudeResponseToChat(serverTool, "x"));
}

TEST(TranslateAnswer, GeminiResponseBecomesAChatCompletion) {
  const Json resp{{"candidates", Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", "thinking"}, {"thought", true}}, Json{{"text", "answer"}}})}}},
                                                  {"finishReason", "SAFETY"}}})},
                  {"usageMetadata", Json{{"promptTokenCount", 2}, {"candidatesTokenCount", 5}}}};
  auto out = geminiResponseToChat(resp, "g");
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["choices"][0]["message"]["content"], "answer");
  EXPECT_EQ((*out)["choices"][0]["finish_reason"], "content_filter");
  EXPECT_EQ((*out)["usage"]["total_tokens"], 7);
}

TEST(TranslateAnswer, FindsTheMessageOfAnyProvidersError) {
  EXPECT_EQ(upstreamErrorMessage(R"({"type":"error","error":{"type":"x","message":"claude says no"}})"), "claude says no");
  EXPECT_EQ(upstreamErrorMessage(R"({"error":{"code":400,"message":"gemini says no"}})"), "gemini says no");
  EXPECT_EQ(upstreamErrorMessage("<html>"), "upstream answered with an error");
}

// All data lines of a translated stream as JSON, in order, and whether it ended right.
std::vector<Json> chunksOf(const std::string& sse, bool& done) {
  std::vector<Json> out;
  done = false;
  size_t pos = 0;
  while ((pos = sse.find("data: ", pos)) != std::string::npos) {
    const size_t end = sse.find("\n\n", pos);
    const std::string data = sse.substr(pos + 6, end - pos - 6);
    if (data == "[DONE]") done = true;
    else out.push_back(Json::parse(data));
    pos = end;
  }
  return out;
}

TEST(TranslateStream, ClaudeEventsBecomeChatChunksWhateverTheSplit) {
  const std::string events =
      "event: message_start\r\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_9\",\"usage\":{\"input_tokens\":3,\"output_tokens\":1}}}\r\n\r\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
      "event: ping\ndata: {\"type\":\"ping\"}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"lo\"}}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":6}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  for (size_t piece : {events.size(), size_t{1}, size_t{7}}) {
    auto t = ChatStreamTranslator::fromClaude("alias", true);
    std::string out;
    for (size_t i = 0; i < events.size(); i += piece) out += t->feed(std::string_view(events).substr(i, piece));
    out += t->finish();
    bool done = false;
    auto chunks = chunksOf(out, done);
    EXPECT_TRUE(done);
    ASSERT_EQ(chunks.size(), 5u) << out;
    EXPECT_EQ(chunks[0]["choices"][0]["delta"]["role"], "assistant");
    EXPECT_EQ(chunks[1]["choices"][0]["delta"]["content"], "Hel");
    EXPECT_EQ(chunks[2]["choices"][0]["delta"]["content"], "lo");
    EXPECT_EQ(chunks[3]["choices"][0]["finish_reason"], "stop");
    EXPECT_EQ(chunks[4]["usage"]["completion_tokens"], 6);
    EXPECT_EQ(chunks[4]["choices"], Json::array());
    for (const auto& c : chunks) {
      EXPECT_EQ(c["model"], "alias");
      EXPECT_EQ(c["id"], "chatcmpl-msg_9");
    }
  }
}

TEST(TranslateStream, GeminiEventsBecomeChatChunks) {
  auto t = ChatStreamTranslator::fromGemini("g", false);
  std::string out = t->feed("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"A\"}],\"role\":\"model\"}}]}\r\n\r\n");
  out += t->feed("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"B\"}]},\"finishReason\":\"MAX_TOKENS\"}],\"usageMetadata\":{\"promptTokenCount\":1}}\r\n\r\n");
  out += t->finish();
  bool done = false;
  auto chunks = chunksOf(out, done);
  EXPECT_TRUE(done);
  ASSERT_EQ(chunks.size(), 4u) << out;
  EXPECT_EQ(chunks[1]["choices"][0]["delta"]["content"], "A");
  EXPECT_EQ(chunks[2]["choices"][0]["delta"]["content"], "B");
  EXPECT_EQ(chunks[3]["choices"][0]["finish_reason"], "length");
}

TEST(TranslateStream, AnUpstreamErrorEventEndsTheStreamWithAnError) {
  auto t = ChatStreamTranslator::fromClaude("c", false);
  std::string out = t->feed("event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n");
  out += t->finish();
  bool done = false;
  auto chunks = chunksOf(out, done);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]["error"]["message"], "Overloaded");
}

TEST(TranslateStream, AnEventThatNeverEndsIsCutOffWithAnError) {
  using Make = std::unique_ptr<StreamTranslator> (*)(std::string, bool);
  for (Make make : {Make(&ChatStreamTranslator::fromClaude), Make(&ChatStreamTranslator::fromGemini)}) {
    auto t = make("m", false);
    const std::string piece(64 * 1024, 'x');
    std::string out = t->feed("data: ");
    for (std::size_t sent = 0; sent <= ChatStreamTranslator::maxEventBytes; sent += piece.size()) out += t->feed(piece);
    out += t->feed("\n\ndata: {\"type\":\"message_stop\"}\n\n");
    out += t->finish();
    bool done = false;
    auto chunks = chunksOf(out, done);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]["error"]["message"], "upstream stream event is larger than 16 MiB");
    EXPECT_TRUE(done);
  }
}

}  // namespace
}  // namespace zelko::proxy
