#pragma once
// Provider keys that a provider refused or rate-limited rest for a while, so that the
// requests after them go to keys that can serve instead of paying a round trip each for
// the same refusal. The record outlives configuration reloads (a key is known by its
// provider, base URL and text, not by the snapshot it came in), and a key whose text
// changes starts afresh.
//
// Rests are kept in memory only, at most kCapacity keys; ended rests are dropped first
// when room is needed. Safe from every worker thread. Nothing here reads a clock: every
// call is given "now", so tests can walk through time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proxy/accounts.h"

namespace zelko::proxy::detail {

// What an upstream's answer means for the key that got it.
enum class AnswerOutcome {
  serve,        // passed on to the client (success, or an error of the request itself)
  refusedKey,   // 401, 403, or Gemini's 400 with reason API_KEY_INVALID
  rateLimited,  // 429
  unavailable,  // 408, 500, 502, 503, 504: may pass when tried again
};

// By status alone; a Gemini-shaped 400 needs its body too (geminiKeyInvalid).
AnswerOutcome outcomeOfStatus(int status);
// True when a Gemini error body names the reason API_KEY_INVALID in its details.
bool geminiKeyInvalid(std::string_view body);
// The wait a provider asks for: a Retry-After value in seconds or as an HTTP date (now is
// the wall clock for the date form). Clamped to at most kMaxRest; nullopt when absent or
// unreadable.
std::optional<std::chrono::seconds> retryAfterValue(std::string_view value,
                                                    std::chrono::system_clock::time_point now);
// Gemini puts its wait in the body: a RetryInfo detail with "retryDelay": "37s".
std::optional<std::chrono::seconds> geminiRetryDelay(std::string_view body);

class AccountCooling {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCapacity = 4096;
  // A 429 without a wait of its own rests the key 5 s, doubling with every further 429 in
  // a row, at most 5 minutes. A refused key rests 1 minute, doubling, at most 30 minutes.
  static constexpr std::chrono::seconds kFirstRateRest{5};
  static constexpr std::chrono::seconds kMaxRateRest{300};
  static constexpr std::chrono::seconds kFirstRefusedRest{60};
  static constexpr std::chrono::seconds kMaxRefusedRest{1800};
  // A wait a provider asks for is held to this.
  static constexpr std::chrono::seconds kMaxRest{3600};

  enum class Why { rateLimited, refused };
  struct Rest {
    Clock::time_point until{};
    Why why = Why::rateLimited;
    int strikes = 0;  // answers of this kind in a row
    std::string provider;  // the account's source, e.g. "gemini-api-key[1]"
    std::string maskedKey;
  };

  // The key's identity across snapshots.
  static std::string keyId(const Target& target);

  // Cheap when nothing rests: one atomic load.
  bool anyResting() const { return entries_.load(std::memory_order_relaxed) != 0; }
  // The key's rest as of now; nullopt when it does not rest.
  std::optional<Rest> restOf(const Target& target, Clock::time_point now) const;
  // Records a 429: rests for what the provider asked (at least 1 s), else the growing
  // default. Gives the rest's length.
  Clock::duration rateLimited(const Target& target, std::optional<std::chrono::seconds> asked, Clock::time_point now);
  Clock::duration refused(const Target& target, Clock::time_point now);
  // An answer that served: the key's strikes are forgotten.
  void served(const Target& target);
  void clear();

  // The keys resting now, for the management API.
  std::vector<Rest> resting(Clock::time_point now) const;

 private:
  Clock::duration record(const Target& target, Why why, std::optional<std::chrono::seconds> asked,
                         Clock::time_point now);
  void makeRoom(Clock::time_point now);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Rest> rests_;
  std::atomic<std::size_t> entries_{0};
};

}  // namespace zelko::proxy::detail
