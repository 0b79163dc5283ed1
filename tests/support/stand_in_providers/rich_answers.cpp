#include "rich_answers.h"

#include <boost/beast/http.hpp>

#include <cstdio>

namespace zelko::testsupport::detail {
namespace {

using Json = nlohmann::ordered_json;
namespace http = boost::beast::http;

// What the stand-in calls a tool with, and in which pieces it streams the arguments.
const std::string toolArguments = R"({"location":"Paris"})";
const std::vector<std::string> argumentPieces{R"({"locat)", R"(ion":"Paris"})"};

std::string head(ProviderKind kind, int serial, int status, const std::string& contentType, bool chunked,
                 std::size_t length = 0) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
  out += "Content-Type: " + contentType + "\r\n";
  out += providerHeaders(kind, serial, status);
  out += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(length) + "\r\n";
  return out + "\r\n";
}

std::string whole(const Call& c, int status, const Json& body) {
  const std::string text = body.dump();
  return head(c.kind, c.serial, status, "application/json", false, text.size()) + text;
}

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string sseStream(const Call& c, const std::string& events) {
  return head(c.kind, c.serial, 200, "text/event-stream", true) + chunk(events) + "0\r\n\r\n";
}

std::string named(const std::string& name, const Json& data) { return "event: " + name + "\ndata: " + data.dump() + "\n\n"; }
std::string dataOnly(const Json& data) { return "data: " + data.dump() + "\n\n"; }

// The text of a content value in any of the shapes: a text, or a list of parts with text.
std::string textOf(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& p : content) {
    if (p.is_object() && p.contains("text") && p["text"].is_string()) out += p["text"].get<std::string>();
  }
  return out;
}

// What the request holds beyond text: offered tools, the result of an earlier call, an image.
struct Extras {
  std::string toolName;  // the first offered tool, empty when none
  std::optional<std::string> toolResult;
  std::string image;  // the media type of the first image seen, or its URL
};

std::string imageOfUrl(const std::string& url) {
  if (url.rfind("data:", 0) == 0) return url.substr(5, url.find(';') - 5);
  return url;
}

Extras openaiChatExtras(const Json& body) {
  Extras e;
  if (body.contains("tools") && body["tools"].is_array() && !body["tools"].empty())
    e.toolName = body["tools"][0]["function"].value("name", "");
  const Json& messages = body.contains("messages") ? body["messages"] : Json::array();
  if (!messages.empty() && messages.back().value("role", "") == "tool") e.toolResult = textOf(messages.back()["content"]);
  for (const auto& m : messages) {
    if (!m.contains("content") || !m["content"].is_array()) continue;
    for (const auto& p : m["content"]) {
      if (p.value("type", "") == "image_url" && e.image.empty()) e.image = imageOfUrl(p["image_url"].value("url", ""));
    }
  }
  return e;
}

Extras responsesExtras(const Json& body) {
  Extras e;
  if (body.contains("tools") && body["tools"].is_array() && !body["tools"].empty())
    e.toolName = body["tools"][0].value("name", "");
  const Json& input = body.contains("input") && body["input"].is_array() ? body["input"] : Json::array();
  if (!input.empty() && input.back().value("type", "") == "function_call_output") {
    const Json& out = input.back()["output"];
    e.toolResult = out.is_string() ? out.get<std::string>() : out.dump();
  }
  for (const auto& item : input) {
    if (!item.contains("content") || !item["content"].is_array()) continue;
    for (const auto& p : item["content"]) {
      if (p.value("type", "") == "input_image" && e.image.empty()) e.image = imageOfUrl(p.value("image_url", ""));
    }
  }
  return e;
}

Extras claudeExtras(const Json& body) {
  Extras e;
  if (body.contains("tools") && body["tools"].is_array() && !body["tools"].empty())
    e.toolName = body["tools"][0].value("name", "");
  const Json& messages = body.contains("messages") ? body["messages"] : Json::array();
  for (const auto& m : messages) {
    if (!m.contains("content") || !m["content"].is_array()) continue;
    for (const auto& b : m["content"]) {
      const std::string type = b.value("type", "");
      if (type == "image" && e.image.empty()) {
        const Json& src = b["source"];
        e.image = src.value("type", "") == "base64" ? src.value("media_type", "") : src.value("url", "");
      }
    }
  }
  if (!messages.empty() && messages.back().value("role", "") == "user" && messages.back()["content"].is_array()) {
    for (const auto& b : messages.back()["content"]) {
      if (b.value("type", "") == "tool_result") e.toolResult = textOf(b["content"]);
    }
  }
  return e;
}

Extras geminiExtras(const Json& body) {
  Extras e;
  if (body.contains("tools") && body["tools"].is_array()) {
    for (const auto& t : body["tools"]) {
      if (t.contains("functionDeclarations") && !t["functionDeclarations"].empty() && e.toolName.empty())
        e.toolName = t["functionDeclarations"][0].value("name", "");
    }
  }
  const Json& contents = body.contains("contents") ? body["contents"] : Json::array();
  for (const auto& c : contents) {
    for (const auto& p : c.value("parts", Json::array())) {
      if (p.contains("inlineData") && e.image.empty()) e.image = p["inlineData"].value("mimeType", "");
      if (p.contains("fileData") && e.image.empty()) e.image = p["fileData"].value("fileUri", "");
    }
  }
  if (!contents.empty()) {
    for (const auto& p : contents.back().value("parts", Json::array())) {
      if (!p.contains("functionResponse")) continue;
      const Json& r = p["functionResponse"]["response"];
      e.toolResult = r.contains("result") && r["result"].is_string() ? r["result"].get<std::string>() : r.dump();
    }
  }
  return e;
}

bool wantsToolCall(const Extras& e) { return !e.toolName.empty() && !e.toolResult; }
bool anyExtras(const Extras& e) { return !e.toolName.empty() || e.toolResult || !e.image.empty(); }

std::string answerText(const std::string& kind, const Call& c, const Extras& e, const std::string& after = "") {
  std::string t = kind + ":" + c.model + ":" + c.key;
  if (!after.empty()) t += " after " + after;
  if (e.toolResult) t += " got " + *e.toolResult;
  if (!e.image.empty()) t += " saw " + e.image;
  return t + " says hello";
}

// ---- OpenAI chat completions with tools, tool results or images ----

std::string openaiChat(const Call& c, const Extras& e) {
  const bool stream = c.body.value("stream", false);
  const bool call = wantsToolCall(e);
  const std::string text = answerText("openai", c, e);
  const Json usage{{"prompt_tokens", 3}, {"completion_tokens", 5}, {"total_tokens", 8},
                   {"prompt_tokens_details", Json{{"cached_tokens", 1}}},
                   {"completion_tokens_details", Json{{"reasoning_tokens", 0}}}};
  const Json toolCall{{"id", "call_standin_1"}, {"type", "function"},
                      {"function", Json{{"name", e.toolName}, {"arguments", toolArguments}}}};
  if (!stream) {
    Json message{{"role", "assistant"}, {"content", call ? Json(nullptr) : Json(text)}};
    if (call) message["tool_calls"] = Json::array({toolCall});
    return whole(c, 200, Json{{"id", "chatcmpl-standin"}, {"object", "chat.completion"}, {"created", 1700000000},
                              {"model", c.model},
                              {"choices", Json::array({Json{{"index", 0}, {"message", message},
                                                            {"finish_reason", call ? "tool_calls" : "stop"}}})},
                              {"usage", usage}});
  }
  const Json base{{"id", "chatcmpl-standin"}, {"object", "chat.completion.chunk"}, {"created", 1700000000}, {"model", c.model}};
  auto event = [&](Json delta, Json finish = nullptr) {
    Json j = base;
    j["choices"] = Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}});
    return dataOnly(j);
  };
  std::string events = event(Json{{"role", "assistant"}, {"content", call ? Json(nullptr) : Json("")}});
  if (call) {
    events += event(Json{{"tool_calls", Json::array({Json{{"index", 0}, {"id", "call_standin_1"}, {"type", "function"},
                                                          {"function", Json{{"name", e.toolName}, {"arguments", ""}}}}})}});
    for (const auto& piece : argumentPieces)
      events += event(Json{{"tool_calls", Json::array({Json{{"index", 0}, {"function", Json{{"arguments", piece}}}}})}});
    events += event(Json::object(), "tool_calls");
  } else {
    events += event(Json{{"content", text}});
    events += event(Json::object(), "stop");
  }
  if (c.body.contains("stream_options") && c.body["stream_options"].value("include_usage", false)) {
    Json j = base;
    j["choices"] = Json::array();
    j["usage"] = usage;
    events += dataOnly(j);
  }
  return sseStream(c, events + "data: [DONE]\n\n");
}

// ---- OpenAI Responses ----

std::string responses(const Call& c) {
  const Extras e = responsesExtras(c.body);
  std::string after;
  if (c.body.contains("previous_response_id") && c.body["previous_response_id"].is_string()) {
    after = c.body["previous_response_id"].get<std::string>();
    if (!c.knownResponse(after)) {
      return whole(c, 400, Json{{"error", Json{{"message", "Previous response with id '" + after + "' not found."},
                                               {"type", "invalid_request_error"},
                                               {"param", "previous_response_id"},
                                               {"code", "previous_response_not_found"}}}});
    }
  }
  const std::string id = "resp_standin_" + std::to_string(c.serial);
  c.rememberResponse(id);
  const bool call = wantsToolCall(e);
  const std::string text = answerText("openai", c, e, after);
  const Json usage{{"input_tokens", 3}, {"input_tokens_details", Json{{"cached_tokens", 1}}}, {"output_tokens", 5},
                   {"output_tokens_details", Json{{"reasoning_tokens", 0}}}, {"total_tokens", 8}};
  const Json textPart{{"type", "output_text"}, {"annotations", Json::array()}, {"logprobs", Json::array()}, {"text", text}};
  Json item = call ? Json{{"id", "fc_standin_1"}, {"type", "function_call"}, {"status", "completed"},
                          {"arguments", toolArguments}, {"call_id", "call_standin_1"}, {"name", e.toolName}}
                   : Json{{"id", "msg_standin_1"}, {"type", "message"}, {"status", "completed"},
                          {"content", Json::array({textPart})}, {"role", "assistant"}};
  auto response = [&](const char* status, Json output, Json u) {
    return Json{{"id", id}, {"object", "response"}, {"created_at", 1700000000}, {"status", status},
                {"error", nullptr}, {"incomplete_details", nullptr}, {"instructions", c.body.value("instructions", Json())},
                {"model", c.model}, {"output", std::move(output)}, {"parallel_tool_calls", true},
                {"previous_response_id", after.empty() ? Json(nullptr) : Json(after)},
                {"tool_choice", "auto"}, {"tools", c.body.value("tools", Json::array())}, {"usage", std::move(u)}};
  };
  if (!c.body.value("stream", false)) return whole(c, 200, response("completed", Json::array({item}), usage));

  int seq = 0;
  std::string events;
  auto emit = [&](const std::string& type, Json j) {
    Json out{{"type", type}, {"sequence_number", seq++}};
    for (auto& [k, v] : j.items()) out[k] = v;
    events += named(type, out);
  };
  emit("response.created", Json{{"response", response("in_progress", Json::array(), nullptr)}});
  emit("response.in_progress", Json{{"response", response("in_progress", Json::array(), nullptr)}});
  Json started = item;
  started["status"] = "in_progress";
  if (call) {
    started["arguments"] = "";
    emit("response.output_item.added", Json{{"output_index", 0}, {"item", started}});
    for (const auto& piece : argumentPieces)
      emit("response.function_call_arguments.delta", Json{{"item_id", "fc_standin_1"}, {"output_index", 0}, {"delta", piece}});
    emit("response.function_call_arguments.done",
         Json{{"item_id", "fc_standin_1"}, {"output_index", 0}, {"arguments", toolArguments}});
  } else {
    started["content"] = Json::array();
    emit("response.output_item.added", Json{{"output_index", 0}, {"item", started}});
    Json emptyPart = textPart;
    emptyPart["text"] = "";
    const Json at{{"item_id", "msg_standin_1"}, {"output_index", 0}, {"content_index", 0}};
    Json added = at;
    added["part"] = emptyPart;
    emit("response.content_part.added", added);
    for (const std::string& piece : std::vector<std::string>{text.substr(0, text.size() / 2), text.substr(text.size() / 2)}) {
      Json d = at;
      d["delta"] = piece;
      d["logprobs"] = Json::array();
      emit("response.output_text.delta", d);
    }
    Json done = at;
    done["text"] = text;
    done["logprobs"] = Json::array();
    emit("response.output_text.done", done);
    Json partDone = at;
    partDone["part"] = textPart;
    emit("response.content_part.done", partDone);
  }
  emit("response.output_item.done", Json{{"output_index", 0}, {"item", item}});
  emit("response.completed", Json{{"response", response("completed", Json::array({item}), usage)}});
  return sseStream(c, events);
}

// ---- Claude messages with tools, tool results or images ----

std::string claudeMessages(const Call& c, const Extras& e) {
  const bool call = wantsToolCall(e);
  const std::string text = answerText("claude", c, e);
  const Json usage{{"input_tokens", 3}, {"cache_creation_input_tokens", 0}, {"cache_read_input_tokens", 2},
                   {"output_tokens", 5}};
  const Json block = call ? Json{{"type", "tool_use"}, {"id", "toolu_standin_1"}, {"name", e.toolName},
                                 {"input", Json::parse(toolArguments)}}
                          : Json{{"type", "text"}, {"text", text}};
  const char* stop = call ? "tool_use" : "end_turn";
  if (!c.body.value("stream", false)) {
    return whole(c, 200, Json{{"id", "msg_standin"}, {"type", "message"}, {"role", "assistant"}, {"model", c.model},
                              {"content", Json::array({block})}, {"stop_reason", stop}, {"stop_sequence", nullptr},
                              {"usage", usage}});
  }
  Json startUsage = usage;
  startUsage["output_tokens"] = 1;
  std::string events = named("message_start", Json{{"type", "message_start"},
                                                   {"message", Json{{"id", "msg_standin"}, {"type", "message"}, {"role", "assistant"},
                                                                    {"model", c.model}, {"content", Json::array()},
                                                                    {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                                                    {"usage", startUsage}}}});
  if (call) {
    Json opened = block;
    opened["input"] = Json::object();
    events += named("content_block_start", Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", opened}});
    for (const auto& piece : argumentPieces) {
      events += named("content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0},
                                                  {"delta", Json{{"type", "input_json_delta"}, {"partial_json", piece}}}});
    }
  } else {
    events += named("content_block_start", Json{{"type", "content_block_start"}, {"index", 0},
                                                {"content_block", Json{{"type", "text"}, {"text", ""}}}});
    events += named("content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0},
                                                {"delta", Json{{"type", "text_delta"}, {"text", text}}}});
  }
  events += named("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}});
  events += named("message_delta", Json{{"type", "message_delta"}, {"delta", Json{{"stop_reason", stop}, {"stop_sequence", nullptr}}},
                                        {"usage", Json{{"output_tokens", 5}}}});
  events += named("message_stop", Json{{"type", "message_stop"}});
  return sseStream(c, events);
}

// ---- Gemini generateContent with tools, tool results or images; embeddings ----

std::string geminiGenerate(const Call& c, const Extras& e, bool stream) {
  const bool call = wantsToolCall(e);
  const Json part = call ? Json{{"functionCall", Json{{"name", e.toolName}, {"args", Json::parse(toolArguments)}}}}
                         : Json{{"text", answerText("gemini", c, e)}};
  const Json usage{{"promptTokenCount", 3}, {"candidatesTokenCount", 5}, {"thoughtsTokenCount", 2},
                   {"cachedContentTokenCount", 1}, {"totalTokenCount", 10}};
  Json answer{{"candidates", Json::array({Json{{"content", Json{{"parts", Json::array({part})}, {"role", "model"}}},
                                                {"finishReason", "STOP"}, {"index", 0}}})},
              {"usageMetadata", usage}, {"modelVersion", c.model}, {"responseId", "gemini-standin"}};
  if (!stream) return whole(c, 200, answer);
  if (c.target.find("alt=sse") == std::string::npos) {
    const std::string text = "[" + answer.dump() + "]";
    return head(c.kind, c.serial, 200, "application/json", false, text.size()) + text;
  }
  return sseStream(c, dataOnly(answer));
}

Json embedding(const Json& request) {
  const std::string text = textOf(request.contains("content") ? request["content"].value("parts", Json::array()) : Json());
  return Json{{"values", Json::array({0.25, 0.5, static_cast<double>(text.size())})}};
}

}  // namespace

std::string providerHeaders(ProviderKind kind, int serial, int status) {
  const std::string id = std::to_string(serial);
  std::string out;
  switch (kind) {
    case ProviderKind::openai:
      out = "x-request-id: req_standin_" + id + "\r\nx-ratelimit-limit-requests: 100\r\nx-ratelimit-remaining-requests: 99\r\n";
      break;
    case ProviderKind::claude:
      out = "request-id: req_standin_" + id +
            "\r\nanthropic-ratelimit-requests-limit: 100\r\nanthropic-ratelimit-requests-remaining: 99\r\n";
      break;
    case ProviderKind::gemini:
      out = "x-goog-request-id: req_standin_" + id + "\r\n";
      break;
  }
  if (status == 429 || status == 503) out += "retry-after: 7\r\n";
  return out;
}

std::optional<std::string> richAnswer(const Call& c) {
  if (c.method != "POST") return std::nullopt;
  switch (c.kind) {
    case ProviderKind::openai: {
      if (c.path == "/v1/responses") return responses(c);
      if (c.path != "/v1/chat/completions") return std::nullopt;
      const Extras e = openaiChatExtras(c.body);
      if (!anyExtras(e)) return std::nullopt;
      return openaiChat(c, e);
    }
    case ProviderKind::claude: {
      if (c.path != "/v1/messages") return std::nullopt;
      const Extras e = claudeExtras(c.body);
      if (!anyExtras(e)) return std::nullopt;
      return claudeMessages(c, e);
    }
    case ProviderKind::gemini: {
      if (c.path.ends_with(":embedContent")) return whole(c, 200, Json{{"embedding", embedding(c.body)}});
      if (c.path.ends_with(":batchEmbedContents")) {
        Json list = Json::array();
        for (const auto& r : c.body.value("requests", Json::array())) list.push_back(embedding(r));
        return whole(c, 200, Json{{"embeddings", list}});
      }
      const bool stream = c.path.ends_with(":streamGenerateContent");
      if (!stream && !c.path.ends_with(":generateContent")) return std::nullopt;
      const Extras e = geminiExtras(c.body);
      if (!anyExtras(e)) return std::nullopt;
      return geminiGenerate(c, e, stream);
    }
  }
  return std::nullopt;
}

}  // namespace zelko::testsupport::detail
