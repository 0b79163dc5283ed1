#pragma once
// Usage statistics kept in memory while usage-statistics-enabled is on: for every account
// and model, the requests sent to it, those that failed (an error status, or no answer),
// and the tokens the provider counted in and out. Bounded: at most kMaxPairs account and
// model pairs; later pairs are counted together as "(other)", "(other)". Safe from
// every worker thread. Nothing is written to disk.
//
// Tokens are read from what the provider says in its answer: OpenAI's usage
// (prompt/completion or input/output tokens), Claude's usage (input, with its cache reads
// and writes, and output), Gemini's usageMetadata (prompt, and candidates plus thoughts).
// A streamed answer is read as it passes by UsageTap, event by event.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proxy/accounts.h"

namespace zelko::proxy::detail {

struct TokenUse {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  bool operator==(const TokenUse&) const = default;
};

// The usage one JSON document (an answer, or one streamed event) reports; nullopt when
// it reports none.
std::optional<TokenUse> usageOf(const nlohmann::ordered_json& document);

// Reads the usage from an answer as it passes: a whole body, or the pieces of a stream
// (server-sent events, one "data:" line each; Gemini's JSON array stream too, as its
// objects arrive one per line). Lines over 1 MiB are passed over.
class UsageTap {
 public:
  void whole(std::string_view body);
  void piece(std::string_view data);
  // What the answer reported: the largest count seen of each, since streams report
  // running totals (and Claude its input at the start and its output at the end).
  std::optional<TokenUse> use() const { return seen_ ? std::optional<TokenUse>(use_) : std::nullopt; }

 private:
  void line(std::string_view text);
  std::string pending_;
  bool skipping_ = false;
  TokenUse use_;
  bool seen_ = false;
};

class UsageStats {
 public:
  static constexpr std::size_t kMaxPairs = 1024;

  struct Counts {
    std::uint64_t requests = 0;
    std::uint64_t failures = 0;
    std::uint64_t inputTokens = 0;
    std::uint64_t outputTokens = 0;
  };

  // One request sent to an account (its source, e.g. "claude-api-key[0]") for a model.
  void record(std::string_view account, std::string_view model, bool failed, std::optional<TokenUse> tokens);
  void clear();
  // {"total": {...}, "accounts": [{"account", "model", "requests", "failures",
  //  "input-tokens", "output-tokens"}, ...]}
  nlohmann::ordered_json toJson() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Counts, std::less<>> pairs_;
  Counts total_;
};

}  // namespace zelko::proxy::detail
