// The OpenAI Responses API for models served by Claude and Gemini accounts: a Responses
// request becomes a chat request, and chat completions and chunks become a Response
// object and its stream of events.
#include <fmt/format.h>

#include <map>

#include "translate_common.h"

namespace zelko::proxy {

using Json = nlohmann::ordered_json;
using namespace tr;

namespace {

// A Responses content list (or text) as chat content parts.
Result<Json> chatContent(const Json& content) {
  if (content.is_string()) return content;
  if (!content.is_array()) return fail("message content must be a text or a list of parts");
  Json parts = Json::array();
  for (const auto& p : content) {
    const std::string type = text(p, "type");
    if (type == "input_text" || type == "output_text" || type == "text") {
      parts.push_back(Json{{"type", "text"}, {"text", text(p, "text")}});
    } else if (type == "refusal") {
      parts.push_back(Json{{"type", "text"}, {"text", text(p, "refusal")}});
    } else if (type == "input_image") {
      const std::string url = text(p, "image_url");
      if (url.empty()) return fail("an input_image needs an image_url (uploaded files are not available here)");
      parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", url}}}});
    } else {
      return fail(fmt::format("input content of type {} cannot be translated for this model", type.empty() ? "(none)" : type));
    }
  }
  return parts;
}

Result<Json> chatTools(const Json& tools) {
  Json out = Json::array();
  if (tools.is_null()) return out;
  if (!tools.is_array()) return fail("\"tools\" must be a list");
  for (const auto& t : tools) {
    const std::string type = text(t, "type");
    if (type != "function")
      return fail(fmt::format("tools of type {} are run by OpenAI and cannot be used with this model",
                              type.empty() ? "(none)" : type));
    Json f{{"name", text(t, "name")}};
    if (present(t, "description")) f["description"] = t["description"];
    if (present(t, "parameters")) f["parameters"] = t["parameters"];
    out.push_back(Json{{"type", "function"}, {"function", std::move(f)}});
  }
  return out;
}

Result<Json> chatToolChoice(const Json& choice) {
  if (choice.is_null() || choice.is_string()) return choice;
  if (text(choice, "type") == "function" && present(choice, "name"))
    return Json{{"type", "function"}, {"function", Json{{"name", choice["name"]}}}};
  return fail("tool_choice can only name a function for this model");
}

// The last chat message when it is an assistant message that may take more tool calls.
Json* openAssistant(Json& messages) {
  if (messages.empty() || messages.back()["role"] != "assistant") return nullptr;
  return &messages.back();
}

}  // namespace

Result<Json> responsesRequestToChat(const Json& req, std::string_view provider) {
  if (!req.is_object()) return fail("the request must be a JSON object");
  if (present(req, "previous_response_id"))
    return fail(fmt::format("previous_response_id needs an OpenAI account; this model is served by a {} account, so "
                            "send the whole conversation in input",
                            provider));
  if (present(req, "conversation") || present(req, "prompt"))
    return fail(fmt::format("stored conversations and prompts need an OpenAI account; this model is served by a {} account",
                            provider));
  if (jsonGet(req, "background", false)) return fail("background responses need an OpenAI account");
  const Json& format = member(member(req, "text"), "format");
  if (!format.is_null() && text(format, "type") != "text")
    return fail(fmt::format("text.format other than text cannot be translated for a {} model", provider));

  Json messages = Json::array();
  if (present(req, "instructions")) {
    if (!req["instructions"].is_string()) return fail("instructions must be a text");
    messages.push_back(Json{{"role", "system"}, {"content", req["instructions"]}});
  }
  const Json& input = member(req, "input");
  if (input.is_string()) {
    messages.push_back(Json{{"role", "user"}, {"content", input}});
  } else if (input.is_array()) {
    for (const auto& item : input) {
      if (!item.is_object()) return fail("every input item must be an object");
      const std::string type = text(item, "type");
      if (type == "message" || (type.empty() && item.contains("role"))) {
        std::string role = text(item, "role");
        if (role != "user" && role != "assistant" && role != "system" && role != "developer")
          return fail("an input message needs the role user, assistant, system or developer");
        auto content = chatContent(member(item, "content"));
        if (!content) return std::unexpected(content.error());
        messages.push_back(Json{{"role", role}, {"content", std::move(*content)}});
      } else if (type == "function_call") {
        Json call{{"id", text(item, "call_id")},
                  {"type", "function"},
                  {"function", Json{{"name", text(item, "name")}, {"arguments", text(item, "arguments")}}}};
        // Calls made together are one assistant turn.
        Json* last = openAssistant(messages);
        if (!last) {
          messages.push_back(Json{{"role", "assistant"}, {"content", nullptr}});
          last = &messages.back();
        }
        (*last)["tool_calls"].push_back(std::move(call));
      } else if (type == "function_call_output") {
        const Json& output = member(item, "output");
        auto result = toolResultText(output);
        if (!result) return std::unexpected(result.error());
        messages.push_back(Json{{"role", "tool"}, {"tool_call_id", text(item, "call_id")}, {"content", *result}});
      } else if (type == "reasoning") {
        continue;  // another provider's reasoning means nothing to this one
      } else {
        return fail(fmt::format("input items of type {} cannot be translated for a {} model",
                                type.empty() ? "(none)" : type, provider));
      }
    }
  } else {
    return fail("\"input\" must be a text or a list of items");
  }

  Json chat{{"model", req.contains("model") ? req["model"] : Json("")}, {"messages", std::move(messages)}};
  auto tools = chatTools(member(req, "tools"));
  if (!tools) return std::unexpected(tools.error());
  if (!tools->empty()) chat["tools"] = std::move(*tools);
  auto choice = chatToolChoice(member(req, "tool_choice"));
  if (!choice) return std::unexpected(choice.error());
  if (!choice->is_null()) chat["tool_choice"] = std::move(*choice);
  for (const char* key : {"temperature", "top_p", "parallel_tool_calls", "user"}) {
    if (present(req, key)) chat[key] = req[key];
  }
  if (present(req, "max_output_tokens")) chat["max_completion_tokens"] = req["max_output_tokens"];
  if (jsonGet(req, "stream", false)) {
    chat["stream"] = true;
    chat["stream_options"] = Json{{"include_usage", true}};
  }
  return chat;
}

namespace {

Json responsesUsage(const Usage& u) {
  return Json{{"input_tokens", u.prompt},
              {"input_tokens_details", Json{{"cached_tokens", u.cached}}},
              {"output_tokens", u.completion},
              {"output_tokens_details", Json{{"reasoning_tokens", u.reasoning}}},
              {"total_tokens", u.prompt + u.completion}};
}

// "completed", or "incomplete" with its reason, from a chat finish reason.
std::pair<std::string, Json> statusOf(std::string_view finish) {
  if (finish == "length") return {"incomplete", Json{{"reason", "max_output_tokens"}}};
  if (finish == "content_filter") return {"incomplete", Json{{"reason", "content_filter"}}};
  return {"completed", nullptr};
}

Json responseObject(const std::string& id, long long created, const std::string& model, const std::string& status,
                    Json incomplete, Json output, Json usage, const Json& request) {
  auto echo = [&](const char* key, Json fallback) { return present(request, key) ? request[key] : fallback; };
  return Json{{"id", id},
              {"object", "response"},
              {"created_at", created},
              {"status", status},
              {"error", nullptr},
              {"incomplete_details", std::move(incomplete)},
              {"instructions", echo("instructions", nullptr)},
              {"max_output_tokens", echo("max_output_tokens", nullptr)},
              {"model", model},
              {"output", std::move(output)},
              {"parallel_tool_calls", echo("parallel_tool_calls", true)},
              {"previous_response_id", nullptr},
              {"reasoning", Json{{"effort", nullptr}, {"summary", nullptr}}},
              {"store", false},
              {"temperature", echo("temperature", nullptr)},
              {"text", Json{{"format", Json{{"type", "text"}}}}},
              {"tool_choice", echo("tool_choice", "auto")},
              {"tools", echo("tools", Json::array())},
              {"top_p", echo("top_p", nullptr)},
              {"truncation", "disabled"},
              {"usage", std::move(usage)},
              {"user", echo("user", nullptr)},
              {"metadata", echo("metadata", Json::object())}};
}

Json textPart(const std::string& t) {
  return Json{{"type", "output_text"}, {"annotations", Json::array()}, {"logprobs", Json::array()}, {"text", t}};
}

Json messageItem(const std::string& id, const std::string& status, Json content) {
  return Json{{"id", id}, {"type", "message"}, {"status", status}, {"content", std::move(content)}, {"role", "assistant"}};
}

Json callItem(const std::string& callId, const std::string& status, const std::string& name, const std::string& arguments) {
  return Json{{"id", "fc_" + callId}, {"type", "function_call"}, {"status", status},
              {"arguments", arguments}, {"call_id", callId}, {"name", name}};
}

}  // namespace

Json chatToResponse(const Json& completion, const Json& request, const std::string& model) {
  const Json& choices = member(completion, "choices");
  const Json& choice = choices.is_array() && !choices.empty() ? choices[0] : Json();
  const Json& message = member(choice, "message");
  Json output = Json::array();
  const std::string content = text(message, "content");
  if (!content.empty()) output.push_back(messageItem(newId("msg_"), "completed", Json::array({textPart(content)})));
  const Json& calls = member(message, "tool_calls");
  if (calls.is_array()) {
    for (const auto& c : calls) {
      const Json& f = member(c, "function");
      output.push_back(callItem(text(c, "id"), "completed", text(f, "name"), text(f, "arguments")));
    }
  }
  auto [status, incomplete] = statusOf(text(choice, "finish_reason"));
  return responseObject(newId("resp_"), nowSeconds(), model, status, std::move(incomplete), std::move(output),
                        responsesUsage(usageFromChat(member(completion, "usage"))), request);
}

namespace {

// Chat chunks in, Responses events out: every output item is opened, filled and closed
// in order, with a sequence number on every event.
class ChatToResponses final : public StreamTranslator {
 public:
  ChatToResponses(Json request, std::string model) : request_(std::move(request)), model_(std::move(model)) {}

  std::string finish() override {
    if (ended_) return "";
    std::string out = begin();
    out += closeItem();
    auto [status, incomplete] = statusOf(finish_);
    ended_ = true;
    const char* type = status == "completed" ? "response.completed" : "response.incomplete";
    out += event(type, Json{{"response", responseObject(id_, created_, model_, status, std::move(incomplete), done_,
                                                       responsesUsage(usage_), request_)}});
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
      return begin() + event("error", Json{{"code", "upstream_error"},
                                           {"message", e.is_object() ? text(e, "message") : std::string("upstream error")},
                                           {"param", nullptr}});
    }
    std::string out = begin();
    if (member(j, "usage").is_object()) usage_ = usageFromChat(j["usage"]);
    const Json& choices = member(j, "choices");
    if (!choices.is_array() || choices.empty()) return out;
    const Json& choice = choices[0];
    const Json& delta = member(choice, "delta");
    const std::string piece = text(delta, "content");
    if (!piece.empty()) {
      if (kind_ != Kind::message) {
        out += closeItem();
        openMessage(out);
      }
      text_ += piece;
      held_ += piece.size();
      out += event("response.output_text.delta", Json{{"item_id", itemId_}, {"output_index", outputIndex_},
                                                      {"content_index", 0}, {"delta", piece}, {"logprobs", Json::array()}});
    }
    const Json& calls = member(delta, "tool_calls");
    if (calls.is_array()) {
      for (const auto& c : calls) {
        const Json& f = member(c, "function");
        if (present(c, "id")) {
          out += closeItem();
          kind_ = Kind::call;
          callId_ = text(c, "id");
          itemId_ = "fc_" + callId_;
          name_ = text(f, "name");
          arguments_.clear();
          outputIndex_ = static_cast<int>(done_.size());
          out += event("response.output_item.added",
                       Json{{"output_index", outputIndex_}, {"item", callItem(callId_, "in_progress", name_, "")}});
        }
        const std::string args = text(f, "arguments");
        if (kind_ == Kind::call && !args.empty()) {
          arguments_ += args;
          held_ += args.size();
          out += event("response.function_call_arguments.delta",
                       Json{{"item_id", itemId_}, {"output_index", outputIndex_}, {"delta", args}});
        }
      }
    }
    if (present(choice, "finish_reason")) finish_ = text(choice, "finish_reason");
    // The closing events repeat the whole answer, so it is held until the end; a provider
    // that never stops is cut off rather than let fill our memory.
    if (held_ > maxHeldAnswer) {
      ended_ = true;
      out += event("error", Json{{"code", "upstream_error"},
                                 {"message", "upstream answer is larger than 64 MiB"},
                                 {"param", nullptr}});
    }
    return out;
  }

 private:
  enum class Kind { none, message, call };
  static constexpr std::size_t maxHeldAnswer = std::size_t(64) << 20;

  std::string event(const char* type, Json body) {
    Json j{{"type", type}, {"sequence_number", sequence_++}};
    for (auto& [k, v] : body.items()) j[k] = std::move(v);
    return sse(type, j);
  }
  std::string begin() {
    if (started_) return "";
    started_ = true;
    const Json skeleton = responseObject(id_, created_, model_, "in_progress", nullptr, Json::array(), nullptr, request_);
    std::string out = event("response.created", Json{{"response", skeleton}});
    out += event("response.in_progress", Json{{"response", skeleton}});
    return out;
  }
  void openMessage(std::string& out) {
    kind_ = Kind::message;
    itemId_ = newId("msg_");
    text_.clear();
    outputIndex_ = static_cast<int>(done_.size());
    out += event("response.output_item.added",
                 Json{{"output_index", outputIndex_}, {"item", messageItem(itemId_, "in_progress", Json::array())}});
    out += event("response.content_part.added",
                 Json{{"item_id", itemId_}, {"output_index", outputIndex_}, {"content_index", 0}, {"part", textPart("")}});
  }
  std::string closeItem() {
    std::string out;
    if (kind_ == Kind::message) {
      const Json at{{"item_id", itemId_}, {"output_index", outputIndex_}, {"content_index", 0}};
      Json doneText = at;
      doneText["text"] = text_;
      doneText["logprobs"] = Json::array();
      out += event("response.output_text.done", doneText);
      Json part = at;
      part["part"] = textPart(text_);
      out += event("response.content_part.done", part);
      Json item = messageItem(itemId_, "completed", Json::array({textPart(text_)}));
      out += event("response.output_item.done", Json{{"output_index", outputIndex_}, {"item", item}});
      done_.push_back(std::move(item));
    } else if (kind_ == Kind::call) {
      out += event("response.function_call_arguments.done",
                   Json{{"item_id", itemId_}, {"output_index", outputIndex_}, {"name", name_}, {"arguments", arguments_}});
      Json item = callItem(callId_, "completed", name_, arguments_);
      out += event("response.output_item.done", Json{{"output_index", outputIndex_}, {"item", item}});
      done_.push_back(std::move(item));
    }
    kind_ = Kind::none;
    return out;
  }

  Json request_;
  std::string model_;
  std::string id_ = newId("resp_");
  long long created_ = nowSeconds();
  long long sequence_ = 0;
  bool started_ = false;
  bool ended_ = false;
  Kind kind_ = Kind::none;
  std::string itemId_;
  int outputIndex_ = 0;
  std::string text_;
  std::string callId_;
  std::string name_;
  std::string arguments_;
  Json done_ = Json::array();
  std::size_t held_ = 0;  // bytes of text and arguments held for the closing events
  std::string finish_;
  Usage usage_;
};

}  // namespace

std::unique_ptr<StreamTranslator> chatChunksToResponses(Json request, std::string model) {
  return std::make_unique<ChatToResponses>(std::move(request), std::move(model));
}

}  // namespace zelko::proxy
