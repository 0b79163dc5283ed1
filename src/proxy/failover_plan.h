#pragma once
// The order in which one request tries the keys that serve its model, given the rests of
// AccountCooling and the retry settings of the configuration file:
//  - keys that do not rest come first, in the round-robin order routing gave;
//  - keys resting after a 429 are left out: the request waits for the first of them to
//    come back when that is within max-retry-interval, else it is answered 429 with
//    Retry-After at once, without bothering the provider;
//  - keys resting after a refusal (401, 403, Gemini's API_KEY_INVALID) come last, and only
//    when no key rests after a 429: the client then gets the provider's own refusal;
//  - with quota-exceeded.switch-project, a 429 moves the other keys of the same account
//    (which mostly share its quota) behind the other accounts' keys.
// No I/O and no clock of its own: the caller gives "now".
#include <chrono>
#include <optional>
#include <vector>

#include "account_cooling.h"

namespace zelko::proxy::detail {

struct RetrySettings {
  bool cooling = true;             // !disable-cooling
  int requestRetry = 0;            // request-retry
  std::chrono::seconds maxWait{0};  // max-retry-interval
  bool switchProject = false;      // quota-exceeded.switch-project
  bool switchPreviewModel = false;  // quota-exceeded.switch-preview-model

  static RetrySettings from(const Config& config);
};

class FailoverPlan {
 public:
  using Clock = AccountCooling::Clock;

  FailoverPlan(std::vector<Target> targets, const AccountCooling& cooling, RetrySettings settings,
               Clock::time_point now);

  // The next key to try in this round; nullptr when none is left. Valid until the plan goes.
  const Target* next();
  bool hasNext() const { return plain_ ? pos_ < all_.size() : pos_ < order_.size(); }
  // A 429 from target: with switch-project, the other keys of its account go last.
  void rateLimitedBy(const Target& target);

  // The round is over and the last key failed with outcome (unavailable also stands for
  // an upstream that could not be reached; serve for a request whose every key rested
  // from the start). Whether to go round again and after how long:
  //  - after a passing failure, while request-retry allows: 1 s doubling, at most
  //    max-retry-interval (0: at once);
  //  - when keys rest after a 429: the time until the first comes back, when that is
  //    within max-retry-interval (the first such wait is free, later ones take a retry);
  //  - keys that failed for a passing reason in this round are tried again only with a
  //    retry left.
  // nullopt: no further round; the plan then holds the rests as of now.
  std::optional<Clock::duration> retryWait(AnswerOutcome outcome, Clock::time_point now);
  // Orders every key again by its rest as of now (after a wait).
  void restart(Clock::time_point now);
  // Goes on with other keys altogether (another model's, for switch-preview-model).
  void retarget(std::vector<Target> targets, Clock::time_point now) {
    all_ = std::move(targets);
    restart(now);
  }
  // When nothing was left to try because keys rest after a 429: the time until the first
  // comes back (as of the last restart); nullopt when none does.
  std::optional<Clock::duration> soonestRateRest() const { return soonestRateRest_; }

  int retriesDone() const { return settings_.requestRetry - retriesLeft_; }
  bool canRetry() const { return retriesLeft_ > 0; }
  // Takes one retry, for a passing failure that moves on to the next key; false when none is left.
  bool useRetry() {
    if (retriesLeft_ <= 0) return false;
    --retriesLeft_;
    return true;
  }

  // 1 s doubling with every retry done, at most max-retry-interval (0: no wait).
  std::chrono::milliseconds backoff(int done) const;
  // Whether a request may wait that long for a resting key (max-retry-interval).
  bool mayWait(Clock::duration wait) const;

 private:
  std::vector<Target> all_;
  const AccountCooling& cooling_;
  RetrySettings settings_;
  // Without rests (nearly always) the keys go in routing's order, with no list of
  // their own: plain_, and pos_ indexes all_. Otherwise pos_ indexes order_.
  bool plain_ = true;
  std::vector<std::size_t> order_;
  std::size_t pos_ = 0;
  std::optional<Clock::duration> soonestRateRest_;
  std::size_t readyCount_ = 0;  // keys that do not rest, as of the last restart
  int retriesLeft_ = 0;
  bool waited_ = false;
};

// quota-exceeded.switch-preview-model: the keys of the first listed model named
// "<model>-preview…" that routing gives for the shape; empty when there is none.
std::vector<Target> previewTargets(const Routing& routing, std::string_view model, Shape shape, bool allowTranslation);

}  // namespace zelko::proxy::detail
