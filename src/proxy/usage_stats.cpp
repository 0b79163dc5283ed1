#include "usage_stats.h"

#include <algorithm>

#include "json_get.h"

namespace zelko::proxy::detail {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t maxLine = 1u << 20;

// A count from outside, held to what a counter can take; anything else is no count.
std::uint64_t count(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), 1ull << 48);
  if (it->is_number_integer()) return static_cast<std::uint64_t>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 1ll << 48));
  return 0;
}

std::uint64_t sum(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t total = 0;
  for (auto p : parts) total += p;
  return total;
}

}  // namespace

std::optional<TokenUse> usageOf(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  // Gemini: usageMetadata, at the top or in a streamed chunk.
  if (auto it = doc.find("usageMetadata"); it != doc.end() && it->is_object()) {
    return TokenUse{count(*it, "promptTokenCount"),
                    sum({count(*it, "candidatesTokenCount"), count(*it, "thoughtsTokenCount")})};
  }
  // Claude's message_start carries its usage inside "message"; the Responses API's
  // events inside "response".
  for (const char* holder : {"message", "response"}) {
    if (auto it = doc.find(holder); it != doc.end() && it->is_object() && it->contains("usage")) return usageOf(*it);
  }
  auto it = doc.find("usage");
  if (it == doc.end() || !it->is_object()) return std::nullopt;
  const Json& u = *it;
  if (u.contains("prompt_tokens") || u.contains("completion_tokens"))
    return TokenUse{count(u, "prompt_tokens"), count(u, "completion_tokens")};
  return TokenUse{sum({count(u, "input_tokens"), count(u, "cache_read_input_tokens"), count(u, "cache_creation_input_tokens")}),
                  count(u, "output_tokens")};
}

void UsageTap::whole(std::string_view body) {
  // A streamed answer gathered whole (a short stream) is read by its lines.
  if (body.find("\ndata:") != std::string_view::npos || body.starts_with("data:")) {
    piece(body);
    piece("\n");
    return;
  }
  if (body.find("sage") == std::string_view::npos) return;  // "usage" or "usageMetadata"
  line(body);
}

void UsageTap::piece(std::string_view data) {
  while (!data.empty()) {
    const auto end = data.find('\n');
    const std::string_view part = data.substr(0, end);
    if (!skipping_) {
      if (pending_.size() + part.size() > maxLine) {
        pending_.clear();
        skipping_ = true;
      } else {
        pending_.append(part);
      }
    }
    if (end == std::string_view::npos) return;
    if (!skipping_) line(pending_);
    pending_.clear();
    skipping_ = false;
    data.remove_prefix(end + 1);
  }
}

void UsageTap::line(std::string_view text) {
  if (text.find("sage") == std::string_view::npos) return;
  if (text.starts_with("data:")) text.remove_prefix(5);
  // Gemini's array stream: "[{...}" or ",{...}" or "]".
  while (!text.empty() && (text.front() == ' ' || text.front() == '[' || text.front() == ',')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == ']' || text.back() == ',' || text.back() == ' '))
    text.remove_suffix(1);
  const auto use = usageOf(parseOutsideJson(text));
  if (!use) return;
  use_.input = std::max(use_.input, use->input);
  use_.output = std::max(use_.output, use->output);
  seen_ = true;
}

void UsageStats::record(std::string_view account, std::string_view model, bool failed, std::optional<TokenUse> tokens) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(std::string(account), std::string(model));
  auto it = pairs_.find(key);
  if (it == pairs_.end()) {
    if (pairs_.size() >= kMaxPairs) key = {"(other)", "(other)"};
    it = pairs_.try_emplace(std::move(key)).first;
  }
  for (Counts* c : {&it->second, &total_}) {
    ++c->requests;
    if (failed) ++c->failures;
    if (tokens) {
      c->inputTokens += tokens->input;
      c->outputTokens += tokens->output;
    }
  }
}

void UsageStats::clear() {
  std::lock_guard lock(mu_);
  pairs_.clear();
  total_ = Counts{};
}

Json UsageStats::toJson() const {
  auto counts = [](const Counts& c) {
    return Json{{"requests", c.requests},
                {"failures", c.failures},
                {"input-tokens", c.inputTokens},
                {"output-tokens", c.outputTokens}};
  };
  std::lock_guard lock(mu_);
  Json list = Json::array();
  for (const auto& [key, c] : pairs_) {
    Json entry{{"account", key.first}, {"model", key.second}};
    entry.update(counts(c));
    list.push_back(std::move(entry));
  }
  return Json{{"total", counts(total_)}, {"accounts", std::move(list)}};
}

}  // namespace zelko::proxy::detail
