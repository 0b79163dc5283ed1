// The Claude messages API for models served by OpenAI-shaped and Gemini accounts: a
// messages request becomes a chat request, and chat completions and chunks become a
// Claude message and its stream of events.
#include <fmt/format.h>

#include <map>

#include "translate_common.h"

namespace zelko::proxy {

using Json = nlohmann::ordered_json;
using namespace tr;

namespace {

Result<std::string> systemText(const Json& system) {
  if (system.is_null() || system.is_string()) return system.is_null() ? std::string() : system.get<std::string>();
  if (!system.is_array()) return fail("system must be a text or a list of text blocks");
  std::string out;
  for (const auto& b : system) {
    if (text(b, "type") != "text") return fail("system blocks must be text");
    if (!out.empty()) out += "\n\n";
    out += text(b, "text");
  }
  return out;
}

Result<std::string> imageUrl(const Json& block) {
  const Json& source = member(block, "source");
  const std::string type = text(source, "type");
  if (type == "base64") return dataUrl(Image{text(source, "media_type"), text(source, "data"), ""});
  if (type == "url") return text(source, "url");
  return fail("images must come as base64 data or a URL for this model");
}

// A tool result's content: a text, or text (and image) blocks; images are refused, as
// the other shapes take tool results as text.
Result<std::string> toolResult(const Json& block) {
  const Json& content = member(block, "content");
  auto out = toolResultText(content);
  if (!out) return fail("a tool result can only hold text for a model served by another provider");
  // Marked as an error, the model must not read it as a result.
  if (jsonGet(block, "is_error", false)) return "Error: " + *out;
  return out;
}

Result<Json> chatTools(const Json& tools) {
  Json out = Json::array();
  if (tools.is_null()) return out;
  if (!tools.is_array()) return fail("tools must be a list");
  for (const auto& t : tools) {
    const std::string type = text(t, "type");
    if (!type.empty() && type != "custom")
      return fail(fmt::format("tools of type {} are run by Anthropic and cannot be used with this model", type));
    Json f{{"name", text(t, "name")}};
    if (present(t, "description")) f["description"] = t["description"];
    f["parameters"] = present(t, "input_schema") ? t["input_schema"] : Json{{"type", "object"}, {"properties", Json::object()}};
    out.push_back(Json{{"type", "function"}, {"function", std::move(f)}});
  }
  return out;
}

}  // namespace

Result<Json> claudeRequestToChat(const Json& req) {
  if (!req.is_object()) return fail("the request must be a JSON object");
  Json messages = Json::array();
  auto system = systemText(member(req, "system"));
  if (!system) return std::unexpected(system.error());
  if (!system->empty()) messages.push_back(Json{{"role", "system"}, {"content", *system}});
  const Json& source = member(req, "messages");
  if (!source.is_array() || source.empty()) return fail("messages must be a non-empty list");
  for (const auto& m : source) {
    const std::string role = text(m, "role");
    if (role != "user" && role != "assistant") return fail("a message's role must be user or assistant");
    const Json& content = member(m, "content");
    if (content.is_string()) {
      messages.push_back(Json{{"role", role}, {"content", content}});
      continue;
    }
    if (!content.is_array()) return fail("message content must be a text or a list of blocks");
    Json parts = Json::array();
    Json calls = Json::array();
    for (const auto& b : content) {
      const std::string type = text(b, "type");
      if (type == "text") {
        parts.push_back(Json{{"type", "text"}, {"text", text(b, "text")}});
      } else if (type == "image") {
        auto url = imageUrl(b);
        if (!url) return std::unexpected(url.error());
        parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", *url}}}});
      } else if (type == "tool_use" && role == "assistant") {
        calls.push_back(Json{{"id", text(b, "id")},
                             {"type", "function"},
                             {"function", Json{{"name", text(b, "name")},
                                               {"arguments", member(b, "input").is_null() ? "{}" : b["input"].dump()}}}});
      } else if (type == "tool_result" && role == "user") {
        auto result = toolResult(b);
        if (!result) return std::unexpected(result.error());
        // Results answer the calls of the turn before, so they come before the user's text.
        messages.push_back(Json{{"role", "tool"}, {"tool_call_id", text(b, "tool_use_id")}, {"content", *result}});
      } else if (type == "thinking" || type == "redacted_thinking") {
        continue;  // another provider's reasoning means nothing to this one
      } else {
        return fail(fmt::format("content blocks of type {} cannot be translated for this model", type.empty() ? "(none)" : type));
      }
    }
    if (parts.empty() && calls.empty()) continue;
    Json out{{"role", role}, {"content", parts.empty() ? Json(nullptr) : std::move(parts)}};
    if (!calls.empty()) out["tool_calls"] = std::move(calls);
    messages.push_back(std::move(out));
  }

  Json chat{{"model", req.contains("model") ? req["model"] : Json("")}, {"messages", std::move(messages)}};
  if (present(req, "max_tokens")) chat["max_tokens"] = req["max_tokens"];
  for (const char* key : {"temperature", "top_p"}) {
    if (present(req, key)) chat[key] = req[key];
  }
  if (present(req, "stop_sequences")) chat["stop"] = req["stop_sequences"];
  auto tools = chatTools(member(req, "tools"));
  if (!tools) return std::unexpected(tools.error());
  const bool anyTools = !tools->empty();
  if (anyTools) chat["tools"] = std::move(*tools);
  const Json& choice = member(req, "tool_choice");
  if (choice.is_object()) {
    const std::string type = text(choice, "type");
    if (type == "auto") chat["tool_choice"] = "auto";
    else if (type == "any") chat["tool_choice"] = "required";
    else if (type == "none") chat["tool_choice"] = "none";
    else if (type == "tool") chat["tool_choice"] = Json{{"type", "function"}, {"function", Json{{"name", text(choice, "name")}}}};
    else return fail("tool_choice must be auto, any, tool or none");
    if (jsonGet(choice, "disable_parallel_tool_use", false) && anyTools) chat["parallel_tool_calls"] = false;
  }
  if (present(member(req, "metadata"), "user_id")) chat["user"] = req["metadata"]["user_id"];
  if (jsonGet(req, "stream", false)) {
    chat["stream"] = true;
    chat["stream_options"] = Json{{"include_usage", true}};
  }
  return chat;
}

namespace {

Json claudeUsage(const Usage& u) {
  return Json{{"input_tokens", std::max(0LL, u.prompt - u.cached)},
              {"cache_creation_input_tokens", 0},
              {"cache_read_input_tokens", u.cached},
              {"output_tokens", u.completion}};
}

}  // namespace

Json chatToClaudeMessage(const Json& completion, const std::string& model) {
  const Json& choices = member(completion, "choices");
  const Json& choice = choices.is_array() && !choices.empty() ? choices[0] : Json();
  const Json& message = member(choice, "message");
  Json content = Json::array();
  const std::string t = text(message, "content");
  if (!t.empty()) content.push_back(Json{{"type", "text"}, {"text", t}});
  const Json& calls = member(message, "tool_calls");
  if (calls.is_array()) {
    for (const auto& c : calls) {
      const Json& f = member(c, "function");
      auto input = argumentsObject(member(f, "arguments"));
      content.push_back(Json{{"type", "tool_use"}, {"id", text(c, "id")}, {"name", text(f, "name")},
                             {"input", input ? std::move(*input) : Json::object()}});
    }
  }
  return Json{{"id", newId("msg_")},
              {"type", "message"},
              {"role", "assistant"},
              {"model", model},
              {"content", std::move(content)},
              {"stop_reason", claudeStopFromFinish(text(choice, "finish_reason"))},
              {"stop_sequence", nullptr},
              {"usage", claudeUsage(usageFromChat(member(completion, "usage")))}};
}

namespace {

// Chat chunks in, Claude message events out: text and each tool call are content
// blocks, opened and closed in order.
class ChatToClaude final : public StreamTranslator {
 public:
  explicit ChatToClaude(std::string model) : model_(std::move(model)) {}

  std::string finish() override {
    if (ended_) return "";
    ended_ = true;
    std::string out = begin();
    out += closeBlock();
    out += sse("message_delta", Json{{"type", "message_delta"},
                                     {"delta", Json{{"stop_reason", claudeStopFromFinish(finish_)}, {"stop_sequence", nullptr}}},
                                     {"usage", claudeUsage(usage_)}});
    out += sse("message_stop", Json{{"type", "message_stop"}});
    return out;
  }

 protected:
  std::string onEvent(std::string_view, std::string_view data) override {
    if (ended_ || data == "[DONE]") return "";
    Json j = parseOutsideJson(data);
    if (!j.is_object()) return "";
    if (j.contains("error")) {
      ended_ = true;
      const Json& e = j["error"];
      return begin() + sse("error", Json{{"type", "error"},
                                         {"error", Json{{"type", "api_error"},
                                                        {"message", e.is_object() ? text(e, "message") : std::string("upstream error")}}}});
    }
    std::string out = begin();
    if (member(j, "usage").is_object()) usage_ = usageFromChat(j["usage"]);
    const Json& choices = member(j, "choices");
    if (!choices.is_array() || choices.empty()) return out;
    const Json& choice = choices[0];
    const Json& delta = member(choice, "delta");
    const std::string piece = text(delta, "content");
    if (!piece.empty()) {
      if (open_ != Open::text) {
        out += closeBlock();
        open_ = Open::text;
        out += sse("content_block_start", Json{{"type", "content_block_start"}, {"index", index_},
                                               {"content_block", Json{{"type", "text"}, {"text", ""}}}});
      }
      out += sse("content_block_delta", Json{{"type", "content_block_delta"}, {"index", index_},
                                             {"delta", Json{{"type", "text_delta"}, {"text", piece}}}});
    }
    const Json& calls = member(delta, "tool_calls");
    if (calls.is_array()) {
      for (const auto& c : calls) {
        const Json& f = member(c, "function");
        if (present(c, "id")) {
          out += closeBlock();
          open_ = Open::tool;
          out += sse("content_block_start",
                     Json{{"type", "content_block_start"}, {"index", index_},
                          {"content_block", Json{{"type", "tool_use"}, {"id", text(c, "id")}, {"name", text(f, "name")},
                                                 {"input", Json::object()}}}});
        }
        const std::string args = text(f, "arguments");
        if (open_ == Open::tool && !args.empty()) {
          out += sse("content_block_delta", Json{{"type", "content_block_delta"}, {"index", index_},
                                                 {"delta", Json{{"type", "input_json_delta"}, {"partial_json", args}}}});
        }
      }
    }
    if (present(choice, "finish_reason")) finish_ = text(choice, "finish_reason");
    return out;
  }

 private:
  enum class Open { none, text, tool };

  std::string begin() {
    if (started_) return "";
    started_ = true;
    return sse("message_start",
               Json{{"type", "message_start"},
                    {"message", Json{{"id", newId("msg_")}, {"type", "message"}, {"role", "assistant"}, {"model", model_},
                                     {"content", Json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                     {"usage", claudeUsage(Usage{})}}}});
  }
  std::string closeBlock() {
    if (open_ == Open::none) return "";
    open_ = Open::none;
    return sse("content_block_stop", Json{{"type", "content_block_stop"}, {"index", index_++}});
  }

  std::string model_;
  bool started_ = false;
  bool ended_ = false;
  Open open_ = Open::none;
  int index_ = 0;
  std::string finish_;
  Usage usage_;
};

}  // namespace

std::unique_ptr<StreamTranslator> chatChunksToClaude(std::string model) {
  return std::make_unique<ChatToClaude>(std::move(model));
}

}  // namespace zelko::proxy
