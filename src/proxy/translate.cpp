// OpenAI chat <-> Claude messages and Gemini generateContent. Only what maps one to one
// is carried over: system prompt, text turns, temperature, top_p, token limit, stop
// sequences, stop reasons and usage. Anything else in a request is refused with a message
// that says what, so a client never gets an answer to a request other than its own.
#include "json_get.h"
#include "proxy/translate.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace zelko::proxy {

using Json = nlohmann::ordered_json;

namespace {

bool present(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  if (it->is_array() || it->is_object() || it->is_string()) return !it->empty();
  return true;
}

Status refuseUntranslatable(const Json& chat, const char* provider) {
  for (const char* key : {"tools", "tool_choice", "functions", "function_call", "parallel_tool_calls"}) {
    if (present(chat, key))
      return fail(fmt::format("tools cannot be translated for a {} model; call its own endpoint instead", provider));
  }
  if (present(chat, "n") && !(chat["n"].is_number_integer() && chat["n"].get<long long>() == 1))
    return fail(fmt::format("n other than 1 cannot be translated for a {} model", provider));
  if (present(chat, "response_format")) {
    const Json& rf = chat["response_format"];
    if (!(rf.is_object() && jsonGet(rf, "type", std::string("")) == "text"))
      return fail(fmt::format("response_format cannot be translated for a {} model", provider));
  }
  for (const char* key : {"logprobs", "top_logprobs", "audio", "modalities", "prediction"}) {
    if (present(chat, key) && !(chat[key].is_boolean() && !chat[key].get<bool>()))
      return fail(fmt::format("{} cannot be translated for a {} model", key, provider));
  }
  return {};
}

// The text of a message's content: a text, or a list of text parts. Anything else (an
// image, audio, a file) is refused.
Result<std::string> contentText(const Json& content, const char* provider) {
  if (content.is_null()) return std::string();
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return fail("message content must be a text or a list of parts");
  std::string text;
  for (const auto& part : content) {
    if (!part.is_object()) return fail("message content parts must be objects");
    const std::string type = jsonGet(part, "type", std::string(""));
    if (type != "text") {
      if (type == "image_url" || type == "image")
        return fail(fmt::format("images cannot be translated for a {} model; call its own endpoint instead", provider));
      return fail(fmt::format("content of type {} cannot be translated for a {} model", type.empty() ? "(none)" : type, provider));
    }
    auto t = part.find("text");
    if (t == part.end() || !t->is_string()) return fail("a text part has no text");
    text += t->get<std::string>();
  }
  return text;
}

struct Turn {
  std::string role;  // "user" or "assistant"
  std::string text;
};

struct Conversation {
  std::string system;
  std::vector<Turn> turns;
};

Result<Conversation> readConversation(const Json& chat, const char* provider) {
  auto st = refuseUntranslatable(chat, provider);
  if (!st) return std::unexpected(st.error());
  auto messages = chat.find("messages");
  if (messages == chat.end() || !messages->is_array() || messages->empty())
    return fail("\"messages\" must be a non-empty list");
  Conversation conv;
  for (const auto& m : *messages) {
    if (!m.is_object()) return fail("every message must be an object");
    const std::string role = jsonGet(m, "role", std::string(""));
    if (present(m, "tool_calls") || present(m, "function_call"))
      return fail(fmt::format("tool calls cannot be translated for a {} model", provider));
    auto text = contentText(m.contains("content") ? m["content"] : Json(), provider);
    if (!text) return std::unexpected(text.error());
    if (role == "system" || role == "developer") {
      if (!conv.system.empty()) conv.system += "\n\n";
      conv.system += *text;
    } else if (role == "user" || role == "assistant") {
      conv.turns.push_back({role, *text});
    } else if (role == "tool" || role == "function") {
      return fail(fmt::format("tool results cannot be translated for a {} model", provider));
    } else {
      return fail("unknown message role");
    }
  }
  if (conv.turns.empty()) return fail("the conversation has no user or assistant message");
  return conv;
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
    if (it != chat.end() && it->is_number_integer()) return it->get<long long>();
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

std::string finishFromClaude(std::string_view reason) {
  if (reason == "max_tokens") return "length";
  if (reason == "tool_use") return "tool_calls";
  if (reason == "refusal") return "content_filter";
  return "stop";
}

std::string finishFromGemini(std::string_view reason) {
  if (reason == "MAX_TOKENS") return "length";
  if (reason == "SAFETY" || reason == "RECITATION" || reason == "BLOCKLIST" || reason == "PROHIBITED_CONTENT" ||
      reason == "SPII" || reason == "IMAGE_SAFETY")
    return "content_filter";
  return "stop";
}

long long nowSeconds() { return static_cast<long long>(std::time(nullptr)); }

Json usageJson(long long prompt, long long completion) {
  return Json{{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}};
}

Json completion(const std::string& id, const std::string& model, const std::string& text, const std::string& finish,
                Json usage) {
  return Json{{"id", id},
              {"object", "chat.completion"},
              {"created", nowSeconds()},
              {"model", model},
              {"choices", Json::array({Json{{"index", 0},
                                            {"message", Json{{"role", "assistant"}, {"content", text}}},
                                            {"logprobs", nullptr},
                                            {"finish_reason", finish}}})},
              {"usage", std::move(usage)}};
}

long long number(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

// Gemini's text of the first candidate, leaving out thought parts.
std::string geminiText(const Json& response) {
  std::string text;
  auto candidates = response.find("candidates");
  if (candidates == response.end() || !candidates->is_array() || candidates->empty()) return text;
  const Json& first = (*candidates)[0];
  if (!first.contains("content") || !first["content"].is_object()) return text;
  const Json& parts = jsonGet(first["content"], "parts", Json::array());
  for (const auto& p : parts) {
    if (p.is_object() && jsonGet(p, "thought", false) != true && p.contains("text") && p["text"].is_string())
      text += p["text"].get<std::string>();
  }
  return text;
}

std::string geminiFinish(const Json& response) {
  auto candidates = response.find("candidates");
  if (candidates != response.end() && candidates->is_array() && !candidates->empty()) {
    const Json& first = (*candidates)[0];
    if (first.contains("finishReason") && first["finishReason"].is_string()) return first["finishReason"];
  }
  if (response.contains("promptFeedback") && response["promptFeedback"].contains("blockReason")) return "SAFETY";
  return "";
}

}  // namespace

Result<Json> chatRequestToClaude(const Json& chat, const std::string& model) {
  auto conv = readConversation(chat, "Claude");
  if (!conv) return std::unexpected(conv.error());
  Json out = Json::object();
  out["model"] = model;
  out["max_tokens"] = maxTokens(chat).value_or(4096);
  if (!conv->system.empty()) out["system"] = conv->system;
  Json messages = Json::array();
  for (const auto& t : conv->turns) messages.push_back(Json{{"role", t.role}, {"content", t.text}});
  out["messages"] = std::move(messages);
  for (auto st : {copyNumber(chat, "temperature", out, "temperature"), copyNumber(chat, "top_p", out, "top_p")}) {
    if (!st) return std::unexpected(st.error());
  }
  auto stops = stopSequences(chat);
  if (!stops) return std::unexpected(stops.error());
  if (!stops->empty()) out["stop_sequences"] = *stops;
  if (jsonGet(chat, "stream", false) == true) out["stream"] = true;
  if (chat.contains("user") && chat["user"].is_string()) out["metadata"] = Json{{"user_id", chat["user"]}};
  return out;
}

Result<Json> chatRequestToGemini(const Json& chat) {
  auto conv = readConversation(chat, "Gemini");
  if (!conv) return std::unexpected(conv.error());
  Json out = Json::object();
  Json contents = Json::array();
  for (const auto& t : conv->turns) {
    contents.push_back(Json{{"role", t.role == "assistant" ? "model" : "user"},
                            {"parts", Json::array({Json{{"text", t.text}}})}});
  }
  out["contents"] = std::move(contents);
  if (!conv->system.empty()) out["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", conv->system}}})}};
  Json generation = Json::object();
  for (auto st : {copyNumber(chat, "temperature", generation, "temperature"), copyNumber(chat, "top_p", generation, "topP")}) {
    if (!st) return std::unexpected(st.error());
  }
  if (auto n = maxTokens(chat)) generation["maxOutputTokens"] = *n;
  auto stops = stopSequences(chat);
  if (!stops) return std::unexpected(stops.error());
  if (!stops->empty()) generation["stopSequences"] = *stops;
  if (!generation.empty()) out["generationConfig"] = std::move(generation);
  return out;
}

Result<Json> claudeResponseToChat(const Json& message, const std::string& model) {
  if (!message.is_object() || !message.contains("content") || !message["content"].is_array())
    return fail("upstream answer is not a Claude message");
  std::string text;
  for (const auto& block : message["content"]) {
    const std::string type = block.is_object() ? jsonGet(block, "type", std::string("")) : "";
    if (type == "text") {
      text += jsonGet(block, "text", std::string(""));
    } else if (type != "thinking" && type != "redacted_thinking") {
      return fail("upstream answer holds content that cannot be translated (" + type + ")");
    }
  }
  const Json usage = jsonGet(message, "usage", Json::object());
  const long long prompt = number(usage, "input_tokens") + number(usage, "cache_read_input_tokens") +
                           number(usage, "cache_creation_input_tokens");
  const std::string stop = message.contains("stop_reason") && message["stop_reason"].is_string()
                               ? message["stop_reason"].get<std::string>()
                               : "";
  return completion("chatcmpl-" + jsonGet(message, "id", std::string("claude")), model, text, finishFromClaude(stop),
                    usageJson(prompt, number(usage, "output_tokens")));
}

Result<Json> geminiResponseToChat(const Json& response, const std::string& model) {
  if (!response.is_object()) return fail("upstream answer is not a Gemini response");
  const Json usage = jsonGet(response, "usageMetadata", Json::object());
  return completion("chatcmpl-" + jsonGet(response, "responseId", std::string("gemini")), model, geminiText(response),
                    finishFromGemini(geminiFinish(response)),
                    usageJson(number(usage, "promptTokenCount"), number(usage, "candidatesTokenCount")));
}

std::string upstreamErrorMessage(std::string_view body) {
  Json j = parseOutsideJson(body);
  if (j.is_object()) {
    auto e = j.find("error");
    if (e != j.end() && e->is_object() && e->contains("message") && (*e)["message"].is_string())
      return (*e)["message"].get<std::string>();
    if (e != j.end() && e->is_string()) return e->get<std::string>();
  }
  return "upstream answered with an error";
}

// ---- streams ----

std::string ChatStreamTranslator::feed(std::string_view bytes) {
  if (overflowed_) return "";
  for (char c : bytes) {
    if (c != '\r') pending_.push_back(c);
  }
  std::string out;
  size_t start = 0;
  for (;;) {
    // What was searched before holds no "\n\n"; only its last byte can start one.
    const size_t end = pending_.find("\n\n", std::max(start, scanned_ > 0 ? scanned_ - 1 : 0));
    if (end == std::string::npos) break;
    std::string_view block(pending_.data() + start, end - start);
    start = end + 2;
    std::string event;
    std::string data;
    while (!block.empty()) {
      const size_t nl = block.find('\n');
      std::string_view line = block.substr(0, nl);
      block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
      auto value = [&](size_t n) {
        std::string_view v = line.substr(n);
        if (v.starts_with(' ')) v.remove_prefix(1);
        return v;
      };
      if (line.starts_with("event:")) event = value(6);
      else if (line.starts_with("data:")) {
        if (!data.empty()) data += '\n';
        data += value(5);
      }
    }
    if (!data.empty()) out += onEvent(event, data);
  }
  pending_.erase(0, start);
  scanned_ = pending_.size();
  if (pending_.size() > maxEventBytes) {
    overflowed_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
    out += onEvent("error", R"({"type":"error","error":{"message":"upstream stream event is larger than 16 MiB"}})");
  }
  return out;
}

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
    return line(j);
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
  std::string end(const std::string& finish, long long prompt, long long completion) {
    if (ended_) return "";
    ended_ = true;
    std::string out = start();
    out += chunk(Json::object(), finish);
    if (includeUsage_) {
      Json j{{"id", id_}, {"object", "chat.completion.chunk"}, {"created", created_}, {"model", model_},
             {"choices", Json::array()}, {"usage", usageJson(prompt, completion)}};
      out += line(j);
    }
    return out;
  }
  std::string error(const std::string& message) {
    ended_ = true;
    return line(Json{{"error", Json{{"message", message}, {"type", "api_error"}}}});
  }
  static std::string line(const Json& j) {
    return "data: " + j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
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

class FromClaude final : public ChatStreamTranslator {
 public:
  FromClaude(std::string model, bool includeUsage) : out_(std::move(model), includeUsage) {}

  std::string finish() override {
    return (out_.ended() ? std::string() : out_.end(finishFromClaude(stop_), prompt_, completion_)) + "data: [DONE]\n\n";
  }

 protected:
  std::string onEvent(std::string_view, std::string_view data) override {
    Json j = parseOutsideJson(data);
    if (!j.is_object() || out_.ended()) return "";
    const std::string type = jsonGet(j, "type", std::string(""));
    if (type == "message_start" && j.contains("message") && j["message"].is_object()) {
      const Json& m = j["message"];
      out_.setId("chatcmpl-" + jsonGet(m, "id", std::string("claude")));
      const Json usage = jsonGet(m, "usage", Json::object());
      prompt_ = number(usage, "input_tokens") + number(usage, "cache_read_input_tokens") +
                number(usage, "cache_creation_input_tokens");
      completion_ = number(usage, "output_tokens");
      return out_.start();
    }
    if (type == "content_block_delta" && j.contains("delta") && j["delta"].is_object()) {
      const Json& d = j["delta"];
      if (jsonGet(d, "type", std::string("")) == "text_delta") return out_.text(jsonGet(d, "text", std::string("")));
      return "";
    }
    if (type == "message_delta") {
      if (j.contains("delta") && j["delta"].is_object() && j["delta"].contains("stop_reason") &&
          j["delta"]["stop_reason"].is_string())
        stop_ = j["delta"]["stop_reason"].get<std::string>();
      if (j.contains("usage") && j["usage"].is_object() && j["usage"].contains("output_tokens"))
        completion_ = number(j["usage"], "output_tokens");
      return "";
    }
    if (type == "message_stop") return out_.end(finishFromClaude(stop_), prompt_, completion_);
    if (type == "error") {
      return out_.error(j.contains("error") && j["error"].is_object() ? jsonGet(j["error"], "message", std::string("upstream error"))
                                                                       : "upstream error");
    }
    return "";
  }

 private:
  ChunkWriter out_;
  std::string stop_;
  long long prompt_ = 0;
  long long completion_ = 0;
};

class FromGemini final : public ChatStreamTranslator {
 public:
  FromGemini(std::string model, bool includeUsage) : out_(std::move(model), includeUsage) {}

  std::string finish() override {
    return (out_.ended() ? std::string() : out_.end(finishFromGemini(finish_), prompt_, completion_)) +
           "data: [DONE]\n\n";
  }

 protected:
  std::string onEvent(std::string_view, std::string_view data) override {
    Json j = parseOutsideJson(data);
    if (!j.is_object() || out_.ended()) return "";
    if (j.contains("error")) return out_.error(upstreamErrorMessage(data));
    if (j.contains("responseId") && j["responseId"].is_string()) out_.setId("chatcmpl-" + j["responseId"].get<std::string>());
    if (j.contains("usageMetadata") && j["usageMetadata"].is_object()) {
      prompt_ = number(j["usageMetadata"], "promptTokenCount");
      completion_ = number(j["usageMetadata"], "candidatesTokenCount");
    }
    if (auto f = geminiFinish(j); !f.empty()) finish_ = f;
    return out_.text(geminiText(j));
  }

 private:
  ChunkWriter out_;
  std::string finish_;
  long long prompt_ = 0;
  long long completion_ = 0;
};

}  // namespace

std::unique_ptr<ChatStreamTranslator> ChatStreamTranslator::fromClaude(std::string model, bool includeUsage) {
  return std::make_unique<FromClaude>(std::move(model), includeUsage);
}

std::unique_ptr<ChatStreamTranslator> ChatStreamTranslator::fromGemini(std::string model, bool includeUsage) {
  return std::make_unique<FromGemini>(std::move(model), includeUsage);
}

}  // namespace zelko::proxy
