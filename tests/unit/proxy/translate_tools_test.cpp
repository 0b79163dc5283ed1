// Tools, images and usage details across the three shapes, and the Responses and Claude
// client shapes on top of the chat hub, whole and streamed.
#include <gtest/gtest.h>

#include "proxy/translate.h"

namespace zelko::proxy {
namespace {

using Json = nlohmann::ordered_json;

const Json weatherSchema{{"type", "object"},
                         {"properties", Json{{"location", Json{{"type", "string"}}}}},
                         {"required", Json::array({"location"})},
                         {"additionalProperties", false}};

// A whole tool round: the user asks with an image, the assistant called the tool, the
// result came back, and the tool is offered again.
Json toolRound() {
  return Json{
      {"model", "m"},
      {"messages",
       Json::array({Json{{"role", "system"}, {"content", "be brief"}},
                    Json{{"role", "user"},
                         {"content", Json::array({Json{{"type", "text"}, {"text", "weather here?"}},
                                                  Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:image/png;base64,iVBOR"}}}},
                                                  Json{{"type", "image_url"}, {"image_url", Json{{"url", "https://x.test/a.webp"}}}}})}},
                    Json{{"role", "assistant"},
                         {"content", nullptr},
                         {"tool_calls", Json::array({Json{{"id", "call_1"}, {"type", "function"},
                                                          {"function", Json{{"name", "get_weather"}, {"arguments", R"({"location":"Paris"})"}}}},
                                                     Json{{"id", "call_2"}, {"type", "function"},
                                                          {"function", Json{{"name", "get_time"}, {"arguments", ""}}}}})}},
                    Json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "sunny"}},
                    Json{{"role", "tool"}, {"tool_call_id", "call_2"}, {"content", R"({"hour":12})"}}})},
      {"tools", Json::array({Json{{"type", "function"},
                                  {"function", Json{{"name", "get_weather"}, {"description", "weather"}, {"parameters", weatherSchema}}}},
                             Json{{"type", "function"}, {"function", Json{{"name", "get_time"}}}}})},
      {"tool_choice", Json{{"type", "function"}, {"function", Json{{"name", "get_weather"}}}}},
      {"parallel_tool_calls", false}};
}

TEST(TranslateTools, ChatToolRoundBecomesClaudeBlocks) {
  auto out = chatRequestToClaude(toolRound(), "claude-x");
  ASSERT_TRUE(out) << out.error().message();
  const Json& m = (*out)["messages"];
  ASSERT_EQ(m.size(), 3u) << m.dump();
  EXPECT_EQ(m[0]["content"][1], (Json{{"type", "image"}, {"source", Json{{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBOR"}}}}));
  EXPECT_EQ(m[0]["content"][2], (Json{{"type", "image"}, {"source", Json{{"type", "url"}, {"url", "https://x.test/a.webp"}}}}));
  EXPECT_EQ(m[1]["role"], "assistant");
  EXPECT_EQ(m[1]["content"][0], (Json{{"type", "tool_use"}, {"id", "call_1"}, {"name", "get_weather"}, {"input", Json{{"location", "Paris"}}}}));
  EXPECT_EQ(m[1]["content"][1]["input"], Json::object()) << "empty arguments are an empty object";
  // Both results are one user turn, as Claude wants turns to alternate.
  EXPECT_EQ(m[2]["role"], "user");
  EXPECT_EQ(m[2]["content"][0], (Json{{"type", "tool_result"}, {"tool_use_id", "call_1"}, {"content", "sunny"}}));
  EXPECT_EQ(m[2]["content"][1]["tool_use_id"], "call_2");
  EXPECT_EQ((*out)["tools"][0], (Json{{"name", "get_weather"}, {"description", "weather"}, {"input_schema", weatherSchema}}));
  EXPECT_EQ((*out)["tools"][1]["input_schema"]["type"], "object") << "a tool without parameters takes an empty object";
  EXPECT_EQ((*out)["tool_choice"], (Json{{"type", "tool"}, {"name", "get_weather"}, {"disable_parallel_tool_use", true}}));
}

TEST(TranslateTools, ChatToolRoundBecomesGeminiParts) {
  auto out = chatRequestToGemini(toolRound());
  ASSERT_TRUE(out) << out.error().message();
  const Json& c = (*out)["contents"];
  ASSERT_EQ(c.size(), 3u) << c.dump();
  EXPECT_EQ(c[0]["parts"][1], (Json{{"inlineData", Json{{"mimeType", "image/png"}, {"data", "iVBOR"}}}}));
  EXPECT_EQ(c[0]["parts"][2], (Json{{"fileData", Json{{"mimeType", "image/webp"}, {"fileUri", "https://x.test/a.webp"}}}}));
  EXPECT_EQ(c[1]["role"], "model");
  EXPECT_EQ(c[1]["parts"][0], (Json{{"functionCall", Json{{"name", "get_weather"}, {"args", Json{{"location", "Paris"}}}}}}));
  // Results are named by the call they answer; a text goes under "result", an object as it is.
  EXPECT_EQ(c[2]["parts"][0], (Json{{"functionResponse", Json{{"name", "get_weather"}, {"response", Json{{"result", "sunny"}}}}}}));
  EXPECT_EQ(c[2]["parts"][1]["functionResponse"]["response"], (Json{{"hour", 12}}));
  EXPECT_EQ((*out)["tools"][0]["functionDeclarations"][0]["parametersJsonSchema"], weatherSchema);
  EXPECT_EQ((*out)["toolConfig"], (Json{{"functionCallingConfig", Json{{"mode", "ANY"}, {"allowedFunctionNames", Json::array({"get_weather"})}}}}));

  Json orphan = toolRound();
  orphan["messages"].erase(2);
  auto refused = chatRequestToGemini(orphan);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("answers no tool call"), std::string::npos);
}

TEST(TranslateTools, ToolCallsAndUsageDetailsComeBackAsChat) {
  const Json claude{{"id", "msg_1"},
                    {"content", Json::array({Json{{"type", "text"}, {"text", "checking"}},
                                             Json{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "get_weather"}, {"input", Json{{"location", "Paris"}}}}})},
                    {"stop_reason", "tool_use"},
                    {"usage", Json{{"input_tokens", 3}, {"cache_read_input_tokens", 10}, {"cache_creation_input_tokens", 2}, {"output_tokens", 4}}}};
  auto c = claudeResponseToChat(claude, "m");
  ASSERT_TRUE(c);
  const Json& msg = (*c)["choices"][0]["message"];
  EXPECT_EQ(msg["content"], "checking");
  EXPECT_EQ(msg["tool_calls"][0], (Json{{"id", "toolu_1"}, {"type", "function"}, {"function", Json{{"name", "get_weather"}, {"arguments", R"({"location":"Paris"})"}}}}));
  EXPECT_EQ((*c)["choices"][0]["finish_reason"], "tool_calls");
  EXPECT_EQ((*c)["usage"]["prompt_tokens"], 15) << "every input token, cached or not";
  EXPECT_EQ((*c)["usage"]["prompt_tokens_details"]["cached_tokens"], 10);

  const Json gemini{{"candidates", Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"functionCall", Json{{"name", "get_weather"}, {"args", Json{{"location", "Paris"}}}}}}})}}},
                                                     {"finishReason", "STOP"}}})},
                    {"usageMetadata", Json{{"promptTokenCount", 3}, {"candidatesTokenCount", 5}, {"thoughtsTokenCount", 7}, {"cachedContentTokenCount", 1}}}};
  auto g = geminiResponseToChat(gemini, "m");
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)["choices"][0]["message"]["content"], nullptr);
  EXPECT_EQ((*g)["choices"][0]["message"]["tool_calls"][0]["function"]["name"], "get_weather");
  EXPECT_TRUE((*g)["choices"][0]["message"]["tool_calls"][0]["id"].get<std::string>().starts_with("call_"));
  EXPECT_EQ((*g)["choices"][0]["finish_reason"], "tool_calls") << "Gemini says STOP after a call";
  EXPECT_EQ((*g)["usage"]["completion_tokens"], 12) << "thinking counts as output, as OpenAI counts it";
  EXPECT_EQ((*g)["usage"]["completion_tokens_details"]["reasoning_tokens"], 7);
  EXPECT_EQ((*g)["usage"]["prompt_tokens_details"]["cached_tokens"], 1);
}

// The data of every event of a stream, with its event name (empty when none).
std::vector<std::pair<std::string, Json>> eventsOf(const std::string& sse) {
  std::vector<std::pair<std::string, Json>> out;
  size_t pos = 0;
  while (pos < sse.size()) {
    size_t end = sse.find("\n\n", pos);
    if (end == std::string::npos) break;
    const std::string block = sse.substr(pos, end - pos);
    pos = end + 2;
    std::string name;
    if (block.starts_with("event: ")) name = block.substr(7, block.find('\n') - 7);
    const size_t data = block.find("data: ");
    Json j = Json::parse(block.substr(data + 6), nullptr, false);
    out.emplace_back(name, j);
  }
  return out;
}

// Concatenated tool-call argument pieces of a chat stream, by call index, and their ids.
struct ChatCalls {
  std::map<int, std::string> arguments;
  std::map<int, std::string> ids;
  std::string finish;
};
ChatCalls chatCalls(const std::string& sse) {
  ChatCalls out;
  for (const auto& [name, j] : eventsOf(sse)) {
    if (!j.is_object() || !j.contains("choices") || j["choices"].empty()) continue;
    const Json& choice = j["choices"][0];
    if (choice["finish_reason"].is_string()) out.finish = choice["finish_reason"];
    if (!choice["delta"].contains("tool_calls")) continue;
    for (const auto& c : choice["delta"]["tool_calls"]) {
      const int i = c["index"];
      if (c.contains("id")) out.ids[i] = c["id"];
      out.arguments[i] += c["function"].value("arguments", "");
    }
  }
  return out;
}

const std::string claudeToolStream =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"usage\":{\"input_tokens\":3,\"cache_read_input_tokens\":2,\"output_tokens\":1}}}\n\n"
    "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Let me check\"}}\n\n"
    "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"toolu_1\",\"name\":\"get_weather\",\"input\":{}}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"loca\"}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"tion\\\":\\\"Paris\\\"}\"}}\n\n"
    "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":1}\n\n"
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_tokens\":9}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

TEST(TranslateToolStreams, ClaudeToolUseBecomesChatToolCallPiecesWhateverTheSplit) {
  for (size_t piece : {claudeToolStream.size(), size_t{5}}) {
    auto t = ChatStreamTranslator::fromClaude("m", true);
    std::string out;
    for (size_t i = 0; i < claudeToolStream.size(); i += piece) out += t->feed(std::string_view(claudeToolStream).substr(i, piece));
    out += t->finish();
    const ChatCalls calls = chatCalls(out);
    EXPECT_EQ(calls.ids.at(0), "toolu_1");
    EXPECT_EQ(calls.arguments.at(0), R"({"location":"Paris"})");
    EXPECT_EQ(calls.finish, "tool_calls");
    const auto events = eventsOf(out);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].second["usage"]["prompt_tokens_details"]["cached_tokens"], 2);
  }
}

TEST(TranslateToolStreams, GeminiFunctionCallsBecomeWholeChatToolCalls) {
  auto t = ChatStreamTranslator::fromGemini("m", true);
  std::string out = t->feed(
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"a\",\"args\":{\"x\":1}}},"
      "{\"functionCall\":{\"name\":\"b\",\"args\":{}}}]},\"finishReason\":\"STOP\"}],"
      "\"usageMetadata\":{\"promptTokenCount\":2,\"candidatesTokenCount\":3,\"thoughtsTokenCount\":4}}\n\n");
  out += t->finish();
  const ChatCalls calls = chatCalls(out);
  EXPECT_EQ(calls.arguments.at(0), R"({"x":1})");
  EXPECT_EQ(calls.arguments.at(1), "{}");
  EXPECT_NE(calls.ids.at(0), calls.ids.at(1));
  EXPECT_EQ(calls.finish, "tool_calls");
  EXPECT_NE(out.find("\"reasoning_tokens\":4"), std::string::npos) << out;
}

TEST(TranslateResponses, RequestBecomesAChatConversation) {
  const Json req{{"model", "m"},
                 {"instructions", "be brief"},
                 {"input", Json::array({Json{{"role", "user"}, {"content", Json::array({Json{{"type", "input_text"}, {"text", "weather?"}},
                                                                                         Json{{"type", "input_image"}, {"image_url", "data:image/png;base64,AA"}}})}},
                                        Json{{"type", "reasoning"}, {"id", "rs_1"}},
                                        Json{{"type", "function_call"}, {"call_id", "c1"}, {"name", "get_weather"}, {"arguments", "{}"}},
                                        Json{{"type", "function_call"}, {"call_id", "c2"}, {"name", "get_weather"}, {"arguments", "{}"}},
                                        Json{{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "sunny"}},
                                        Json{{"type", "function_call_output"}, {"call_id", "c2"}, {"output", "rain"}}})},
                 {"tools", Json::array({Json{{"type", "function"}, {"name", "get_weather"}, {"parameters", weatherSchema}}})},
                 {"tool_choice", Json{{"type", "function"}, {"name", "get_weather"}}},
                 {"max_output_tokens", 100},
                 {"stream", true},
                 {"store", false}};
  auto chat = responsesRequestToChat(req, "Claude");
  ASSERT_TRUE(chat) << chat.error().message();
  const Json& m = (*chat)["messages"];
  ASSERT_EQ(m.size(), 5u) << m.dump();
  EXPECT_EQ(m[0], (Json{{"role", "system"}, {"content", "be brief"}}));
  EXPECT_EQ(m[1]["content"][1], (Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:image/png;base64,AA"}}}}));
  EXPECT_EQ(m[2]["tool_calls"].size(), 2u) << "calls made together are one assistant turn";
  EXPECT_EQ(m[3], (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "sunny"}}));
  EXPECT_EQ((*chat)["tools"][0]["function"]["parameters"], weatherSchema);
  EXPECT_EQ((*chat)["tool_choice"]["function"]["name"], "get_weather");
  EXPECT_EQ((*chat)["max_completion_tokens"], 100);
  EXPECT_EQ((*chat)["stream_options"]["include_usage"], true);
  // And on to Claude, as the proxy sends it.
  auto claude = translateRequest(ClientApi::responses, req, Shape::claude, ProviderType::claude, "claude-x");
  ASSERT_TRUE(claude) << claude.error().message();
  EXPECT_EQ((*claude)["max_tokens"], 100);
  EXPECT_EQ((*claude)["system"], "be brief");
}

TEST(TranslateResponses, RefusesWhatNeedsOpenAIsOwnServer) {
  struct Case {
    Json extra;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {Json{{"previous_response_id", "resp_1"}}, "previous_response_id"},
           {Json{{"tools", Json::array({Json{{"type", "web_search"}}})}}, "web_search"},
           {Json{{"input", Json::array({Json{{"type", "item_reference"}, {"id", "x"}}})}}, "item_reference"},
           {Json{{"text", Json{{"format", Json{{"type", "json_schema"}}}}}}, "text.format"},
           {Json{{"input", 5}}, "input"},
       }) {
    Json req{{"model", "m"}, {"input", "hi"}};
    for (auto& [k, v] : c.extra.items()) req[k] = v;
    auto out = responsesRequestToChat(req, "Gemini");
    ASSERT_FALSE(out) << c.says;
    EXPECT_NE(out.error().message().find(c.says), std::string::npos) << out.error().message();
  }
}

TEST(TranslateResponses, ChatCompletionBecomesAResponse) {
  const Json completion{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", "hi"},
                                                                       {"tool_calls", Json::array({Json{{"id", "c1"}, {"function", Json{{"name", "f"}, {"arguments", "{}"}}}}})}}},
                                                      {"finish_reason", "length"}}})},
                        {"usage", Json{{"prompt_tokens", 4}, {"completion_tokens", 6}, {"prompt_tokens_details", Json{{"cached_tokens", 2}}}}}};
  const Json r = chatToResponse(completion, Json{{"instructions", "be brief"}}, "alias");
  EXPECT_EQ(r["object"], "response");
  EXPECT_EQ(r["model"], "alias");
  EXPECT_EQ(r["instructions"], "be brief");
  EXPECT_EQ(r["status"], "incomplete");
  EXPECT_EQ(r["incomplete_details"]["reason"], "max_output_tokens");
  ASSERT_EQ(r["output"].size(), 2u);
  EXPECT_EQ(r["output"][0]["content"][0]["text"], "hi");
  EXPECT_EQ(r["output"][1]["type"], "function_call");
  EXPECT_EQ(r["output"][1]["call_id"], "c1");
  EXPECT_EQ(r["usage"]["input_tokens"], 4);
  EXPECT_EQ(r["usage"]["input_tokens_details"]["cached_tokens"], 2);
  EXPECT_EQ(r["usage"]["total_tokens"], 10);
}

TEST(TranslateResponses, ClaudeStreamBecomesResponsesEventsInOrder) {
  auto t = translateStream(ClientApi::responses, Shape::claude, Json{{"tools", Json::array()}}, "alias", false);
  std::string out;
  for (size_t i = 0; i < claudeToolStream.size(); i += 9) out += t->feed(std::string_view(claudeToolStream).substr(i, 9));
  out += t->finish();
  const auto events = eventsOf(out);
  std::vector<std::string> names;
  for (size_t i = 0; i < events.size(); ++i) {
    names.push_back(events[i].first);
    EXPECT_EQ(events[i].second["type"], events[i].first);
    EXPECT_EQ(events[i].second["sequence_number"], static_cast<int>(i));
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "response.created", "response.in_progress", "response.output_item.added", "response.content_part.added",
                       "response.output_text.delta", "response.output_text.done", "response.content_part.done",
                       "response.output_item.done", "response.output_item.added", "response.function_call_arguments.delta",
                       "response.function_call_arguments.delta", "response.function_call_arguments.done",
                       "response.output_item.done", "response.completed"}));
  const Json& done = events.back().second["response"];
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["output"][0]["content"][0]["text"], "Let me check");
  EXPECT_EQ(done["output"][1]["arguments"], R"({"location":"Paris"})");
  EXPECT_EQ(done["output"][1]["call_id"], "toolu_1");
  EXPECT_EQ(done["usage"]["input_tokens"], 5);
  EXPECT_EQ(done["usage"]["output_tokens"], 9);
  EXPECT_EQ(out.find("[DONE]"), std::string::npos) << "Responses streams have no end marker";
}

TEST(TranslateMessages, ClaudeRequestBecomesAChatConversation) {
  const Json req{{"model", "m"},
                 {"max_tokens", 50},
                 {"system", Json::array({Json{{"type", "text"}, {"text", "be brief"}}})},
                 {"messages", Json::array({Json{{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", "weather?"}},
                                                                                            Json{{"type", "image"}, {"source", Json{{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", "AA"}}}}})}},
                                           Json{{"role", "assistant"}, {"content", Json::array({Json{{"type", "thinking"}, {"thinking", "hm"}},
                                                                                                 Json{{"type", "tool_use"}, {"id", "t1"}, {"name", "get_weather"}, {"input", Json{{"location", "Paris"}}}}})}},
                                           Json{{"role", "user"}, {"content", Json::array({Json{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "sunny"}},
                                                                                            Json{{"type", "text"}, {"text", "and tomorrow?"}}})}}})},
                 {"tools", Json::array({Json{{"name", "get_weather"}, {"input_schema", weatherSchema}}})},
                 {"tool_choice", Json{{"type", "any"}, {"disable_parallel_tool_use", true}}},
                 {"stop_sequences", Json::array({"END"})},
                 {"stream", true}};
  auto chat = claudeRequestToChat(req);
  ASSERT_TRUE(chat) << chat.error().message();
  const Json& m = (*chat)["messages"];
  ASSERT_EQ(m.size(), 5u) << m.dump();
  EXPECT_EQ(m[0]["content"], "be brief");
  EXPECT_EQ(m[1]["content"][1]["image_url"]["url"], "data:image/jpeg;base64,AA");
  EXPECT_EQ(m[2]["tool_calls"][0]["function"]["arguments"], R"({"location":"Paris"})");
  EXPECT_EQ(m[3], (Json{{"role", "tool"}, {"tool_call_id", "t1"}, {"content", "sunny"}})) << "results before the user's text";
  EXPECT_EQ(m[4]["content"][0]["text"], "and tomorrow?");
  EXPECT_EQ((*chat)["tool_choice"], "required");
  EXPECT_EQ((*chat)["parallel_tool_calls"], false);
  EXPECT_EQ((*chat)["stop"], Json::array({"END"}));
  // For OpenAI's own API the limit goes by its newer name.
  auto codex = translateRequest(ClientApi::messages, req, Shape::openai, ProviderType::codex, "gpt-x");
  ASSERT_TRUE(codex);
  EXPECT_EQ((*codex)["model"], "gpt-x");
  EXPECT_EQ((*codex)["max_completion_tokens"], 50);
  EXPECT_FALSE(codex->contains("max_tokens"));

  Json serverTool = req;
  serverTool["tools"] = Json::array({Json{{"type", "web_search_20250305"}, {"name", "web_search"}}});
  EXPECT_FALSE(claudeRequestToChat(serverTool));
}

TEST(TranslateMessages, ChatAnswersBecomeClaudeMessagesAndEvents) {
  const Json completion{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", nullptr},
                                                                       {"tool_calls", Json::array({Json{{"id", "c1"}, {"function", Json{{"name", "f"}, {"arguments", R"({"a":1})"}}}}})}}},
                                                      {"finish_reason", "tool_calls"}}})},
                        {"usage", Json{{"prompt_tokens", 10}, {"completion_tokens", 6}, {"prompt_tokens_details", Json{{"cached_tokens", 4}}}}}};
  const Json m = chatToClaudeMessage(completion, "alias");
  EXPECT_EQ(m["content"], Json::array({Json{{"type", "tool_use"}, {"id", "c1"}, {"name", "f"}, {"input", Json{{"a", 1}}}}}));
  EXPECT_EQ(m["stop_reason"], "tool_use");
  EXPECT_EQ(m["usage"]["input_tokens"], 6) << "Claude counts cached input apart";
  EXPECT_EQ(m["usage"]["cache_read_input_tokens"], 4);

  // Gemini's stream through the chat hub into Claude events.
  auto t = translateStream(ClientApi::messages, Shape::gemini, Json::object(), "alias", false);
  std::string out = t->feed("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hi\"}]}}]}\n\n");
  out += t->feed("data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f\",\"args\":{\"a\":1}}}]},\"finishReason\":\"STOP\"}],"
                 "\"usageMetadata\":{\"promptTokenCount\":2,\"candidatesTokenCount\":3}}\n\n");
  out += t->finish();
  std::vector<std::string> names;
  Json toolInput;
  Json last;
  for (const auto& [name, j] : eventsOf(out)) {
    names.push_back(name);
    if (name == "content_block_delta" && j["delta"]["type"] == "input_json_delta") toolInput = Json::parse(j["delta"]["partial_json"].get<std::string>());
    if (name == "message_delta") last = j;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"message_start", "content_block_start", "content_block_delta", "content_block_stop",
                                             "content_block_start", "content_block_delta", "content_block_stop", "message_delta",
                                             "message_stop"}));
  EXPECT_EQ(toolInput, (Json{{"a", 1}}));
  EXPECT_EQ(last["delta"]["stop_reason"], "tool_use");
  EXPECT_EQ(last["usage"]["output_tokens"], 3);
}

TEST(TranslateStreams, AnUpstreamErrorEndsEveryClientShapeWithItsErrorEvent) {
  const std::string error = "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n";
  for (ClientApi api : {ClientApi::responses, ClientApi::messages}) {
    auto t = translateStream(api, Shape::claude, Json::object(), "m", false);
    std::string out = t->feed(error);
    out += t->finish();
    const auto events = eventsOf(out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "error") << out;
    EXPECT_NE(out.find("Overloaded"), std::string::npos);
    EXPECT_EQ(out.find("completed"), std::string::npos) << "a failed answer is never reported as complete";
    EXPECT_EQ(out.find("message_stop"), std::string::npos);
  }
}

TEST(TranslateStreams, AResponsesStreamThatNeverEndsIsCutOffWithAnError) {
  // Its closing events repeat the whole text, so the translation holds it: past 64 MiB
  // the stream ends with an error instead.
  auto t = translateStream(ClientApi::responses, Shape::openai, Json::object(), "m", false);
  const std::string piece(1 << 20, 'x');
  const std::string chunk = "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
  int errors = 0;
  bool completed = false;
  for (int i = 0; i < 66; ++i) {
    const std::string out = t->feed(chunk);
    errors += out.find("upstream answer is larger than 64 MiB") != std::string::npos;
    completed |= out.find("response.completed") != std::string::npos;
  }
  const std::string end = t->finish();
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(completed || end.find("response.completed") != std::string::npos);
  EXPECT_EQ(t->feed(chunk), "") << "nothing more after the error";
}

}  // namespace
}  // namespace zelko::proxy
