// OpenAI chat requests into Claude messages and Gemini generateContent requests, and
// their answers (whole or streamed) back into chat completions and chunks.
#include "proxy/translate.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "translate_common.h"

namespace zelko::proxy {

using Json = nlohmann::ordered_json;
using namespace tr;

namespace {

Status refuseUntranslatable(const Json& chat, const char* provider) {
  for (const char* key : {"functions", "function_call"}) {
    if (present(chat, key))
      return fail(fmt::format("{} (the old form of tools) cannot be translated for a {} model; send tools instead", key,
                              provider));
  }
  if (present(chat, "n") && !(chat["n"].is_number_integer() && chat["n"].get<long long>() == 1))
    return fail(fmt::format("n other than 1 cannot be translated for a {} model", provider));
  if (present(chat, "response_format")) {
    const Json& rf = chat["response_format"];
    if (!(rf.is_object() && text(rf, "type") == "text"))
      return fail(fmt::format("response_format cannot be translated for a {} model", provider));
  }
  for (const char* key : {"logprobs", "top_logprobs", "audio", "modalities", "prediction"}) {
    if (present(chat, key) && !(chat[key].is_boolean() && !chat[key].get<bool>()))
      return fail(fmt::format("{} cannot be translated for a {} model", key, provider));
  }
  return {};
}

// One part of a chat message's content.
struct Part {
  std::string text;  // a text part
  std::optional<Image> image;
};

Result<std::vector<Part>> contentParts(const Json& content, const char* provider) {
  std::vector<Part> out;
  if (content.is_null()) return out;
  if (content.is_string()) {
    out.push_back({content.get<std::string>(), std::nullopt});
    return out;
  }
  if (!content.is_array()) return fail("message content must be a text or a list of parts");
  for (const auto& part : content) {
    if (!part.is_object()) return fail("message content parts must be objects");
    const std::string type = text(part, "type");
    if (type == "text") {
      auto t = part.find("text");
      if (t == part.end() || !t->is_string()) return fail("a text part has no text");
      out.push_back({t->get<std::string>(), std::nullopt});
    } else if (type == "image_url") {
      const Json& iu = member(part, "image_url");
      const std::string url = iu.is_string() ? iu.get<std::string>() : text(iu, "url");
      auto image = imageFromUrl(url);
      if (!image) return std::unexpected(image.error());
      out.push_back({"", std::move(*image)});
    } else {
      return fail(fmt::format("content of type {} cannot be translated for a {} model", type.empty() ? "(none)" : type,
                              provider));
    }
  }
  return out;
}

Result<std::string> plainText(const Json& content, const char* provider) {
  auto parts = contentParts(content, provider);
  if (!parts) return std::unexpected(parts.error());
  std::string out;
  for (const auto& p : *parts) {
    if (p.image) return fail("a system message can only hold text");
    out += p.text;
  }
  return out;
}

// A system (or developer) message's text, added to what earlier ones gave: the other
// shapes take one system text.
Status addSystemText(std::string& system, const Json& message, const char* provider) {
  auto t = plainText(member(message, "content"), provider);
  if (!t) return std::unexpected(t.error());
  if (!system.empty()) system += "\n\n";
  system += *t;
  return {};
}

struct ToolDef {
  std::string name;
  std::string description;
  Json parameters;
};

Result<std::vector<ToolDef>> chatTools(const Json& chat, const char* provider) {
  std::vector<ToolDef> out;
  const Json& tools = member(chat, "tools");
  if (tools.is_null()) return out;
  if (!tools.is_array()) return fail("\"tools\" must be a list");
  for (const auto& t : tools) {
    const std::string type = text(t, "type");
    if (type != "function")
      return fail(fmt::format("tools of type {} cannot be translated for a {} model", type.empty() ? "(none)" : type,
                              provider));
    const Json& f = member(t, "function");
    ToolDef d{text(f, "name"), text(f, "description"), member(f, "parameters")};
    if (d.name.empty()) return fail("every tool needs a function name");
    if (d.parameters.is_null()) d.parameters = Json{{"type", "object"}, {"properties", Json::object()}};
    if (!d.parameters.is_object()) return fail("a tool's parameters must be a JSON schema object");
    out.push_back(std::move(d));
  }
  return out;
}

// "auto", "none", "required" or the one function's name to call.
struct ToolChoice {
  std::string mode;  // empty: not given
  std::string name;
};

Result<ToolChoice> chatToolChoice(const Json& chat) {
  const Json& c = member(chat, "tool_choice");
  if (c.is_null()) return ToolChoice{};
  if (c.is_string()) {
    const std::string mode = c.get<std::string>();
    if (mode != "auto" && mode != "none" && mode != "required") return fail("tool_choice must be auto, none or required");
    return ToolChoice{mode, ""};
  }
  if (text(c, "type") == "function") {
    const std::string name = text(member(c, "function"), "name");
    if (!name.empty()) return ToolChoice{"function", name};
  }
  return fail("tool_choice names no function");
}

struct ToolCall {
  std::string id;
  std::string name;
  Json arguments;  // an object
};

Result<std::vector<ToolCall>> messageToolCalls(const Json& m) {
  std::vector<ToolCall> out;
  const Json& calls = member(m, "tool_calls");
  if (calls.is_null()) return out;
  if (!calls.is_array()) return fail("tool_calls must be a list");
  for (const auto& c : calls) {
    const Json& f = member(c, "function");
    auto args = argumentsObject(member(f, "arguments"));
    if (!args) return std::unexpected(args.error());
    ToolCall call{text(c, "id"), text(f, "name"), std::move(*args)};
    if (call.name.empty()) return fail("a tool call names no function");
    out.push_back(std::move(call));
  }
  return out;
}

Result<std::vector<std::string>> stopSequences(const Json& chat) {
  std::vector<std::string> out;
  auto it = chat.find("stop");
  if (it == chat.end() || it->is_null()) return out;
  if (it->is_string()) {
    out.push_back(it->get<std::string>());
    return out;
  }
  if (!it->is_array()) return fail("\"stop\" must be a text or a list of texts");
  for (const auto& s : *it) {
    if (!s.is_string()) return fail("\"stop\" must be a text or a list of texts");
    out.push_back(s.get<std::string>());
  }
  return out;
}

std::optional<long long> maxTokens(const Json& chat) {
  for (const char* key : {"max_completion_tokens", "max_tokens"}) {
    auto it = chat.find(key);
    if (it != chat.end() && it->is_number_integer()) return std::clamp<long long>(it->get<long long>(), 1, 1LL << 30);
  }
  return std::nullopt;
}

Status copyNumber(const Json& from, const char* key, Json& to, const char* toKey) {
  auto it = from.find(key);
  if (it == from.end() || it->is_null()) return {};
  if (!it->is_number()) return fail(fmt::format("\"{}\" must be a number", key));
  to[toKey] = *it;
  return {};
}

const Json& chatMessages(const Json& chat, Status& st) {
  const Json& messages = member(chat, "messages");
  if (!messages.is_array() || messages.empty()) st = fail("\"messages\" must be a non-empty list");
  return messages;
}

// Appends blocks to the last message when it has the same role (both providers want
// turns to alternate; a run of tool results is one user turn).
void appendTurn(Json& messages, const char* roleKey, const std::string& role, const char* blocksKey, Json blocks) {
  if (!messages.empty() && messages.back()[roleKey] == role) {
    for (auto& b : blocks) messages.back()[blocksKey].push_back(std::move(b));
    return;
  }
  messages.push_back(Json{{roleKey, role}, {blocksKey, std::move(blocks)}});
}

Json claudeImage(const Image& image) {
  if (!image.url.empty()) return Json{{"type", "image"}, {"source", Json{{"type", "url"}, {"url", image.url}}}};
  return Json{{"type", "image"},
              {"source", Json{{"type", "base64"}, {"media_type", image.mediaType}, {"data", image.data}}}};
}

// A web address's media type by its ending, as Gemini wants one with every file.
std::string mediaTypeOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  for (auto [ending, type] : {std::pair{".png", "image/png"}, std::pair{".gif", "image/gif"},
                              std::pair{".webp", "image/webp"}, std::pair{".heic", "image/heic"}}) {
    if (url.ends_with(ending)) return type;
  }
  return "image/jpeg";
}

Json geminiImage(const Image& image) {
  if (!image.url.empty()) return Json{{"fileData", Json{{"mimeType", mediaTypeOf(image.url)}, {"fileUri", image.url}}}};
  return Json{{"inlineData", Json{{"mimeType", image.mediaType}, {"data", image.data}}}};
}

// A tool's result for Gemini, which wants an object: a JSON object as it is, anything
// else under "result".
Json geminiToolResponse(const std::string& result) {
  Json parsed = parseOutsideJson(result);
  if (parsed.is_object()) return parsed;
  return Json{{"result", result}};
}

}  // namespace

Result<Json> chatRequestToClaude(const Json& chat, const std::string& model) {
  static constexpr const char* provider = "Claude";
  if (!chat.is_object()) return fail("the request must be a JSON object");
  if (auto st = refuseUntranslatable(chat, provider); !st) return std::unexpected(st.error());
  Status st;
  const Json& source = chatMessages(chat, st);
  if (!st) return std::unexpected(st.error());
  std::string system;
  Json messages = Json::array();
  for (const auto& m : source) {
    if (!m.is_object()) return fail("every message must be an object");
    const std::string role = text(m, "role");
    if (role == "system" || role == "developer") {
      if (auto added = addSystemText(system, m, provider); !added) return std::unexpected(added.error());
      continue;
    }
    if (role == "tool") {
      auto result = toolResultText(member(m, "content"));
      if (!result) return std::unexpected(result.error());
      appendTurn(messages, "role", "user", "content",
                 Json::array({Json{{"type", "tool_result"}, {"tool_use_id", text(m, "tool_call_id")}, {"content", *result}}}));
      continue;
    }
    if (role != "user" && role != "assistant") {
      if (role == "function") return fail("function messages (the old form of tool results) cannot be translated");
      return fail("unknown message role");
    }
    auto parts = contentParts(member(m, "content"), provider);
    if (!parts) return std::unexpected(parts.error());
    Json blocks = Json::array();
    for (auto& p : *parts) {
      if (p.image) blocks.push_back(claudeImage(*p.image));
      else if (!p.text.empty()) blocks.push_back(Json{{"type", "text"}, {"text", std::move(p.text)}});
    }
    auto calls = messageToolCalls(m);
    if (!calls) return std::unexpected(calls.error());
    if (role == "user" && !calls->empty()) return fail("only assistant messages can hold tool calls");
    for (auto& c : *calls)
      blocks.push_back(Json{{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", std::move(c.arguments)}});
    if (blocks.empty()) continue;  // an empty turn says nothing, and Claude refuses one
    appendTurn(messages, "role", role, "content", std::move(blocks));
  }
  if (messages.empty()) return fail("the conversation has no user or assistant message");
  // A turn of one text block is sent as its text, the form every Claude endpoint knows.
  for (auto& m : messages) {
    Json& content = m["content"];
    if (content.size() == 1 && content[0]["type"] == "text") content = std::string(content[0]["text"]);
  }

  Json out = Json::object();
  out["model"] = model;
  out["max_tokens"] = maxTokens(chat).value_or(4096);
  if (!system.empty()) out["system"] = system;
  out["messages"] = std::move(messages);
  for (auto s : {copyNumber(chat, "temperature", out, "temperature"), copyNumber(chat, "top_p", out, "top_p")}) {
    if (!s) return std::unexpected(s.error());
  }
  auto stops = stopSequences(chat);
  if (!stops) return std::unexpected(stops.error());
  if (!stops->empty()) out["stop_sequences"] = *stops;

  auto tools = chatTools(chat, provider);
  if (!tools) return std::unexpected(tools.error());
  auto choice = chatToolChoice(chat);
  if (!choice) return std::unexpected(choice.error());
  if (!tools->empty()) {
    Json list = Json::array();
    for (auto& t : *tools) {
      Json d{{"name", t.name}};
      if (!t.description.empty()) d["description"] = t.description;
      d["input_schema"] = std::move(t.parameters);
      list.push_back(std::move(d));
    }
    out["tools"] = std::move(list);
    Json tc = Json::object();
    if (choice->mode == "none") tc["type"] = "none";
    else if (choice->mode == "required") tc["type"] = "any";
    else if (choice->mode == "function") tc = Json{{"type", "tool"}, {"name", choice->name}};
    else tc["type"] = "auto";
    if (jsonGet(chat, "parallel_tool_calls", true) == false && tc["type"] != "none") tc["disable_parallel_tool_use"] = true;
    if (choice->mode != "" || tc.contains("disable_parallel_tool_use")) out["tool_choice"] = std::move(tc);
  }
  if (jsonGet(chat, "stream", false) == true) out["stream"] = true;
  if (chat.contains("user") && chat["user"].is_string()) out["metadata"] = Json{{"user_id", chat["user"]}};
  return out;
}

Result<Json> chatRequestToGemini(const Json& chat) {
  static constexpr const char* provider = "Gemini";
  if (!chat.is_object()) return fail("the request must be a JSON object");
  if (auto st = refuseUntranslatable(chat, provider); !st) return std::unexpected(st.error());
  Status st;
  const Json& source = chatMessages(chat, st);
  if (!st) return std::unexpected(st.error());
  std::string system;
  Json contents = Json::array();
  std::map<std::string, std::string> callNames;  // tool call id -> function name
  for (const auto& m : source) {
    if (!m.is_object()) return fail("every message must be an object");
    const std::string role = text(m, "role");
    if (role == "system" || role == "developer") {
      if (auto added = addSystemText(system, m, provider); !added) return std::unexpected(added.error());
      continue;
    }
    if (role == "tool") {
      auto result = toolResultText(member(m, "content"));
      if (!result) return std::unexpected(result.error());
      auto name = callNames.find(text(m, "tool_call_id"));
      if (name == callNames.end()) return fail("a tool result answers no tool call of an earlier message");
      Json response{{"name", name->second}, {"response", geminiToolResponse(*result)}};
      appendTurn(contents, "role", "user", "parts", Json::array({Json{{"functionResponse", std::move(response)}}}));
      continue;
    }
    if (role != "user" && role != "assistant") {
      if (role == "function") return fail("function messages (the old form of tool results) cannot be translated");
      return fail("unknown message role");
    }
    auto parts = contentParts(member(m, "content"), provider);
    if (!parts) return std::unexpected(parts.error());
    Json out = Json::array();
    for (auto& p : *parts) {
      if (p.image) out.push_back(geminiImage(*p.image));
      else if (!p.text.empty()) out.push_back(Json{{"text", std::move(p.text)}});
    }
    auto calls = messageToolCalls(m);
    if (!calls) return std::unexpected(calls.error());
    if (role == "user" && !calls->empty()) return fail("only assistant messages can hold tool calls");
    for (auto& c : *calls) {
      callNames[c.id] = c.name;
      out.push_back(Json{{"functionCall", Json{{"name", c.name}, {"args", std::move(c.arguments)}}}});
    }
    if (out.empty()) continue;
    appendTurn(contents, "role", role == "assistant" ? "model" : "user", "parts", std::move(out));
  }
  if (contents.empty()) return fail("the conversation has no user or assistant message");

  Json out = Json::object();
  out["contents"] = std::move(contents);
  if (!system.empty()) out["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", system}}})}};
  auto tools = chatTools(chat, provider);
  if (!tools) return std::unexpected(tools.error());
  auto choice = chatToolChoice(chat);
  if (!choice) return std::unexpected(choice.error());
  if (!tools->empty()) {
    Json declarations = Json::array();
    for (auto& t : *tools) {
      Json d{{"name", t.name}};
      if (!t.description.empty()) d["description"] = t.description;
      // The JSON-schema form: the OpenAPI subset of "parameters" refuses common schema words.
      d["parametersJsonSchema"] = std::move(t.parameters);
      declarations.push_back(std::move(d));
    }
    out["tools"] = Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
    if (!choice->mode.empty()) {
      Json config{{"mode", choice->mode == "none" ? "NONE" : choice->mode == "auto" ? "AUTO" : "ANY"}};
      if (choice->mode == "function") config["allowedFunctionNames"] = Json::array({choice->name});
      out["toolConfig"] = Json{{"functionCallingConfig", std::move(config)}};
    }
  }
  Json generation = Json::object();
  for (auto s : {copyNumber(chat, "temperature", generation, "temperature"), copyNumber(chat, "top_p", generation, "topP")}) {
    if (!s) return std::unexpected(s.error());
  }
  if (auto n = maxTokens(chat)) generation["maxOutputTokens"] = *n;
  auto stops = stopSequences(chat);
  if (!stops) return std::unexpected(stops.error());
  if (!stops->empty()) generation["stopSequences"] = *stops;
  if (!generation.empty()) out["generationConfig"] = std::move(generation);
  return out;
}

namespace {

Json completion(const std::string& id, const std::string& model, Json message, const std::string& finish, const Usage& usage) {
  return Json{{"id", id},
              {"object", "chat.completion"},
              {"created", nowSeconds()},
              {"model", model},
              {"choices", Json::array({Json{{"index", 0}, {"message", std::move(message)}, {"logprobs", nullptr},
                                            {"finish_reason", finish}}})},
              {"usage", chatUsage(usage)}};
}

Json assistantMessage(const std::string& content, Json toolCalls) {
  Json m{{"role", "assistant"}, {"content", content.empty() && !toolCalls.empty() ? Json(nullptr) : Json(content)}};
  if (!toolCalls.empty()) m["tool_calls"] = std::move(toolCalls);
  return m;
}

Json chatToolCall(const std::string& id, const std::string& name, const Json& arguments) {
  return Json{{"id", id},
              {"type", "function"},
              {"function", Json{{"name", name}, {"arguments", arguments.dump(-1, ' ', false, Json::error_handler_t::replace)}}}};
}

// The first candidate's parts (empty when there is none).
const Json& geminiParts(const Json& response) {
  static const Json none = Json::array();
  const Json& candidates = member(response, "candidates");
  if (!candidates.is_array() || candidates.empty()) return none;
  const Json& parts = member(member(candidates[0], "content"), "parts");
  return parts.is_array() ? parts : none;
}

std::string geminiFinish(const Json& response) {
  const Json& candidates = member(response, "candidates");
  if (candidates.is_array() && !candidates.empty()) {
    const std::string f = text(candidates[0], "finishReason");
    if (!f.empty()) return f;
  }
  if (present(member(response, "promptFeedback"), "blockReason")) return "SAFETY";
  return "";
}

// A Gemini call's id: its own when it has one (newer models give them), else one of ours.
std::string geminiCallId(const Json& call) {
  std::string id = text(call, "id");
  return id.empty() ? newId("call_") : id;
}

}  // namespace

Result<Json> claudeResponseToChat(const Json& message, const std::string& model) {
  if (!message.is_object() || !member(message, "content").is_array()) return fail("upstream answer is not a Claude message");
  std::string content;
  Json calls = Json::array();
  for (const auto& block : message["content"]) {
    const std::string type = text(block, "type");
    if (type == "text") {
      content += text(block, "text");
    } else if (type == "tool_use") {
      calls.push_back(chatToolCall(text(block, "id"), text(block, "name"), member(block, "input")));
    } else if (type != "thinking" && type != "redacted_thinking") {
      return fail("upstream answer holds content that cannot be translated (" + type + ")");
    }
  }
  return completion("chatcmpl-" + jsonGet(message, "id", std::string("claude")), model,
                    assistantMessage(content, std::move(calls)), finishFromClaude(text(message, "stop_reason")),
                    usageFromClaude(member(message, "usage")));
}

Result<Json> geminiResponseToChat(const Json& response, const std::string& model) {
  if (!response.is_object()) return fail("upstream answer is not a Gemini response");
  std::string content;
  Json calls = Json::array();
  for (const auto& p : geminiParts(response)) {
    if (jsonGet(p, "thought", false) == true) continue;
    if (p.contains("text") && p["text"].is_string()) content += p["text"].get<std::string>();
    if (member(p, "functionCall").is_object()) {
      const Json& c = p["functionCall"];
      calls.push_back(chatToolCall(geminiCallId(c), text(c, "name"), member(c, "args").is_null() ? Json::object() : c["args"]));
    }
  }
  // Gemini says STOP after a function call too.
  const std::string finish = calls.empty() ? finishFromGemini(geminiFinish(response)) : "tool_calls";
  return completion("chatcmpl-" + jsonGet(response, "responseId", std::string("gemini")), model,
                    assistantMessage(content, std::move(calls)), finish, usageFromGemini(member(response, "usageMetadata")));
}

// ---- streams ----

namespace {

class ChunkWriter {
 public:
  ChunkWriter(std::string model, bool includeUsage) : model_(std::move(model)), includeUsage_(includeUsage) {}

  std::string chunk(Json delta, Json finish = nullptr) {
    Json j{{"id", id_},
           {"object", "chat.completion.chunk"},
           {"created", created_},
           {"model", model_},
           {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"logprobs", nullptr},
                                          {"finish_reason", std::move(finish)}}})}};
    return sse("", j);
  }
  std::string start() {
    if (started_) return "";
    started_ = true;
    return chunk(Json{{"role", "assistant"}, {"content", ""}});
  }
  std::string text(const std::string& t) {
    std::string out = start();
    if (!t.empty()) out += chunk(Json{{"content", t}});
    return out;
  }
  // The start of tool call number index (its arguments may follow in pieces).
  std::string toolCall(int index, const std::string& id, const std::string& name, const std::string& arguments) {
    std::string out = start();
    out += chunk(Json{{"tool_calls", Json::array({Json{{"index", index}, {"id", id}, {"type", "function"},
                                                       {"function", Json{{"name", name}, {"arguments", arguments}}}}})}});
    return out;
  }
  std::string toolArguments(int index, const std::string& piece) {
    if (piece.empty()) return start();
    return start() + chunk(Json{{"tool_calls", Json::array({Json{{"index", index}, {"function", Json{{"arguments", piece}}}}})}});
  }
  std::string end(const std::string& finish, const Usage& usage) {
    if (ended_) return "";
    ended_ = true;
    std::string out = start();
    out += chunk(Json::object(), finish);
    if (includeUsage_) {
      Json j{{"id", id_}, {"object", "chat.completion.chunk"}, {"created", created_}, {"model", model_},
             {"choices", Json::array()}, {"usage", chatUsage(usage)}};
      out += sse("", j);
    }
    return out;
  }
  std::string error(const std::string& message) {
    ended_ = true;
    return sse("", Json{{"error", Json{{"message", message}, {"type", "api_error"}}}});
  }
  void setId(std::string id) { id_ = std::move(id); }
  bool ended() const { return ended_; }

 private:
  std::string model_;
  bool includeUsage_;
  std::string id_ = "chatcmpl-proxy";
  long long created_ = nowSeconds();
  bool started_ = false;
  bool ended_ = false;
};

class FromClaude final : public StreamTranslator {
 public:
  FromClaude(std::string model, bool includeUsage) : out_(std::move(model), includeUsage) {}

  std::string finish() override {
    return (out_.ended() ? std::string() : out_.end(finishFromClaude(stop_), usage_)) + "data: [DONE]\n\n";
  }

 protected:
  std::string onEvent(std::string_view, std::string_view data) override {
    Json j = parseOutsideJson(data);
    if (!j.is_object() || out_.ended()) return "";
    const std::string type = text(j, "type");
    if (type == "message_start" && member(j, "message").is_object()) {
      const Json& m = j["message"];
      out_.setId("chatcmpl-" + jsonGet(m, "id", std::string("claude")));
      usage_ = usageFromClaude(member(m, "usage"));
      return out_.start();
    }
    if (type == "content_block_start") {
      const Json& block = member(j, "content_block");
      if (text(block, "type") != "tool_use") return "";
      const int index = tools_++;
      toolOfBlock_[count(j, "index")] = index;
      // Claude opens a call with an empty input and sends it in pieces.
      const Json& input = member(block, "input");
      const std::string args = input.is_object() && !input.empty() ? input.dump() : "";
      return out_.toolCall(index, text(block, "id"), text(block, "name"), args);
    }
    if (type == "content_block_delta" && member(j, "delta").is_object()) {
      const Json& d = j["delta"];
      const std::string deltaType = text(d, "type");
      if (deltaType == "text_delta") return out_.text(text(d, "text"));
      if (deltaType == "input_json_delta") {
        auto tool = toolOfBlock_.find(count(j, "index"));
        if (tool == toolOfBlock_.end()) return "";
        return out_.toolArguments(tool->second, text(d, "partial_json"));
      }
      return "";
    }
    if (type == "message_delta") {
      const std::string stop = text(member(j, "delta"), "stop_reason");
      if (!stop.empty()) stop_ = stop;
      const Json& usage = member(j, "usage");
      if (usage.contains("output_tokens")) usage_.completion = count(usage, "output_tokens");
      // Newer answers repeat the input counts here.
      if (usage.contains("input_tokens")) {
        const Usage all = usageFromClaude(usage);
        usage_.prompt = all.prompt;
        usage_.cached = all.cached;
      }
      return "";
    }
    if (type == "message_stop") return out_.end(finishFromClaude(stop_), usage_);
    if (type == "error") return out_.error(text(member(j, "error"), "message").empty() ? "upstream error" : text(j["error"], "message"));
    return "";
  }

 private:
  ChunkWriter out_;
  std::string stop_;
  Usage usage_;
  int tools_ = 0;
  std::map<long long, int> toolOfBlock_;
};

class FromGemini final : public StreamTranslator {
 public:
  FromGemini(std::string model, bool includeUsage) : out_(std::move(model), includeUsage) {}

  std::string finish() override {
    const std::string finish = tools_ > 0 ? "tool_calls" : finishFromGemini(finish_);
    return (out_.ended() ? std::string() : out_.end(finish, usage_)) + "data: [DONE]\n\n";
  }

 protected:
  std::string onEvent(std::string_view, std::string_view data) override {
    Json j = parseOutsideJson(data);
    if (!j.is_object() || out_.ended()) return "";
    if (j.contains("error")) return out_.error(upstreamErrorMessage(data));
    if (j.contains("responseId") && j["responseId"].is_string()) out_.setId("chatcmpl-" + j["responseId"].get<std::string>());
    if (member(j, "usageMetadata").is_object()) usage_ = usageFromGemini(j["usageMetadata"]);
    if (auto f = geminiFinish(j); !f.empty()) finish_ = f;
    std::string out = out_.start();
    for (const auto& p : geminiParts(j)) {
      if (jsonGet(p, "thought", false) == true) continue;
      if (p.contains("text") && p["text"].is_string()) out += out_.text(p["text"].get<std::string>());
      if (member(p, "functionCall").is_object()) {
        // Gemini sends a call whole, in one piece.
        const Json& c = p["functionCall"];
        const Json& args = member(c, "args");
        out += out_.toolCall(tools_++, geminiCallId(c), text(c, "name"), args.is_object() ? args.dump() : "{}");
      }
    }
    return out;
  }

 private:
  ChunkWriter out_;
  std::string finish_;
  Usage usage_;
  int tools_ = 0;
};

}  // namespace

std::unique_ptr<StreamTranslator> ChatStreamTranslator::fromClaude(std::string model, bool includeUsage) {
  return std::make_unique<FromClaude>(std::move(model), includeUsage);
}

std::unique_ptr<StreamTranslator> ChatStreamTranslator::fromGemini(std::string model, bool includeUsage) {
  return std::make_unique<FromGemini>(std::move(model), includeUsage);
}

}  // namespace zelko::proxy
