#include "translate_common.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <ctime>

namespace zelko::proxy::tr {

bool present(const Json& j, const char* key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  if (it->is_array() || it->is_object() || it->is_string()) return !it->empty();
  return true;
}

long long count(const Json& j, const char* key) {
  if (!j.is_object()) return 0;
  auto it = j.find(key);
  if (it == j.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<long long>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1ull << 53));
  if (it->is_number_integer()) return std::max(0LL, it->get<long long>());
  return 0;
}

const Json& member(const Json& j, const char* key) {
  static const Json none;
  if (!j.is_object()) return none;
  auto it = j.find(key);
  return it == j.end() ? none : *it;
}

std::string text(const Json& j, const char* key) { return jsonGet(j, key, std::string()); }

long long nowSeconds() { return static_cast<long long>(std::time(nullptr)); }

std::string newId(std::string_view prefix) {
  static std::atomic<unsigned long long> serial{0};
  return fmt::format("{}{:x}{:06x}", prefix, static_cast<unsigned long long>(nowSeconds()),
                     serial.fetch_add(1, std::memory_order_relaxed) & 0xffffff);
}

Result<Image> imageFromUrl(std::string_view url) {
  Image out;
  if (url.starts_with("data:")) {
    const size_t comma = url.find(',');
    const std::string_view meta = url.substr(5, comma == std::string_view::npos ? 0 : comma - 5);
    if (comma == std::string_view::npos || !meta.ends_with(";base64"))
      return fail("an image data URL must be base64 (data:<type>;base64,...)");
    out.mediaType = std::string(meta.substr(0, meta.size() - 7));
    out.data = std::string(url.substr(comma + 1));
    if (out.mediaType.empty()) return fail("an image data URL must name its media type");
    return out;
  }
  if (url.starts_with("https://") || url.starts_with("http://")) {
    out.url = std::string(url);
    return out;
  }
  return fail("an image must be a data URL or an http(s) address");
}

std::string dataUrl(const Image& image) {
  if (!image.url.empty()) return image.url;
  return "data:" + image.mediaType + ";base64," + image.data;
}

Json chatUsage(const Usage& u) {
  return Json{{"prompt_tokens", u.prompt},
              {"completion_tokens", u.completion},
              {"total_tokens", u.prompt + u.completion},
              {"prompt_tokens_details", Json{{"cached_tokens", u.cached}}},
              {"completion_tokens_details", Json{{"reasoning_tokens", u.reasoning}}}};
}

Usage usageFromChat(const Json& usage) {
  return Usage{count(usage, "prompt_tokens"), count(usage, "completion_tokens"),
               count(member(usage, "prompt_tokens_details"), "cached_tokens"),
               count(member(usage, "completion_tokens_details"), "reasoning_tokens")};
}

// Claude counts cached and newly cached input apart from the rest of the input.
Usage usageFromClaude(const Json& usage) {
  const long long cacheRead = count(usage, "cache_read_input_tokens");
  return Usage{count(usage, "input_tokens") + cacheRead + count(usage, "cache_creation_input_tokens"),
               count(usage, "output_tokens"), cacheRead, 0};
}

// Gemini counts thinking apart from the answer; OpenAI's completion includes it.
Usage usageFromGemini(const Json& m) {
  const long long thoughts = count(m, "thoughtsTokenCount");
  return Usage{count(m, "promptTokenCount") + count(m, "toolUsePromptTokenCount"),
               count(m, "candidatesTokenCount") + thoughts, count(m, "cachedContentTokenCount"), thoughts};
}

Result<Json> argumentsObject(const Json& arguments) {
  if (arguments.is_object()) return arguments;
  if (arguments.is_null()) return Json::object();
  if (!arguments.is_string()) return fail("tool call arguments must be a JSON text");
  const auto& s = arguments.get_ref<const std::string&>();
  if (s.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  Json parsed = parseOutsideJson(s);
  if (!parsed.is_object()) return fail("tool call arguments must be a JSON object");
  return parsed;
}

Result<std::string> toolResultText(const Json& content) {
  if (content.is_null()) return std::string();
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return fail("a tool result must be a text or a list of text parts");
  std::string out;
  for (const auto& p : content) {
    const std::string type = text(p, "type");
    if (type != "text" && type != "input_text" && type != "output_text")
      return fail("a tool result can only hold text when the model is served by another provider");
    out += text(p, "text");
  }
  return out;
}

std::string sse(std::string_view event, const Json& data) {
  std::string out;
  if (!event.empty()) {
    out += "event: ";
    out += event;
    out += '\n';
  }
  out += "data: ";
  out += data.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += "\n\n";
  return out;
}

std::string finishFromClaude(std::string_view reason) {
  if (reason == "max_tokens" || reason == "model_context_window_exceeded") return "length";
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

std::string claudeStopFromFinish(std::string_view finish) {
  if (finish == "length") return "max_tokens";
  if (finish == "tool_calls" || finish == "function_call") return "tool_use";
  if (finish == "content_filter") return "refusal";
  return "end_turn";
}

}  // namespace zelko::proxy::tr

namespace zelko::proxy {

using Json = nlohmann::ordered_json;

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

std::string StreamTranslator::feed(std::string_view bytes) {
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

}  // namespace zelko::proxy
