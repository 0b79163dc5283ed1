#include "failover_plan.h"

#include <algorithm>

namespace zelko::proxy::detail {

RetrySettings RetrySettings::from(const Config& config) {
  RetrySettings s;
  s.cooling = !config.disableCooling;
  s.requestRetry = std::max(0, config.requestRetry);
  s.maxWait = std::chrono::seconds(std::max(0, config.maxRetryInterval));
  s.switchProject = config.quotaExceeded.switchProject;
  s.switchPreviewModel = config.quotaExceeded.switchPreviewModel;
  return s;
}

FailoverPlan::FailoverPlan(std::vector<Target> targets, const AccountCooling& cooling, RetrySettings settings,
                           Clock::time_point now)
    : all_(std::move(targets)), cooling_(cooling), settings_(settings), retriesLeft_(settings.requestRetry) {
  restart(now);
}

void FailoverPlan::restart(Clock::time_point now) {
  pos_ = 0;
  soonestRateRest_.reset();
  if (!settings_.cooling || !cooling_.anyResting()) {
    plain_ = true;
    readyCount_ = all_.size();
    return;
  }
  plain_ = false;
  order_.clear();
  std::vector<std::pair<Clock::time_point, std::size_t>> refused;
  for (std::size_t i = 0; i < all_.size(); ++i) {
    const auto rest = cooling_.restOf(all_[i], now);
    if (!rest) {
      order_.push_back(i);
    } else if (rest->why == AccountCooling::Why::refused) {
      refused.emplace_back(rest->until, i);
    } else {
      const auto left = rest->until - now;
      if (!soonestRateRest_ || left < *soonestRateRest_) soonestRateRest_ = left;
    }
  }
  readyCount_ = order_.size();
  // A refused key is tried again only when nothing else can serve and nothing is merely
  // waiting out a rate limit; the one whose rest ends first goes first.
  if (order_.empty() && !soonestRateRest_) {
    std::stable_sort(refused.begin(), refused.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& r : refused) order_.push_back(r.second);
  }
}

const Target* FailoverPlan::next() {
  if (!hasNext()) return nullptr;
  return &all_[plain_ ? pos_++ : order_[pos_++]];
}

void FailoverPlan::rateLimitedBy(const Target& target) {
  if (!settings_.switchProject) return;
  if (plain_) {
    order_.clear();
    for (std::size_t i = pos_; i < all_.size(); ++i) order_.push_back(i);
    plain_ = false;
    pos_ = 0;
  }
  std::stable_partition(order_.begin() + static_cast<std::ptrdiff_t>(pos_), order_.end(),
                        [&](std::size_t i) { return all_[i].account != target.account; });
}

std::optional<FailoverPlan::Clock::duration> FailoverPlan::retryWait(AnswerOutcome outcome, Clock::time_point now) {
  if (outcome == AnswerOutcome::unavailable) {
    if (retriesLeft_ <= 0) return std::nullopt;
    const auto wait = backoff(retriesDone());
    --retriesLeft_;
    restart(now);
    return wait;
  }
  restart(now);
  if (readyCount_ > 0) {
    // Keys that failed for a passing reason earlier in this round.
    if (retriesLeft_ <= 0) return std::nullopt;
    const auto wait = backoff(retriesDone());
    --retriesLeft_;
    return wait;
  }
  if (!soonestRateRest_ || !mayWait(*soonestRateRest_)) return std::nullopt;
  if (waited_) {
    if (retriesLeft_ <= 0) return std::nullopt;
    --retriesLeft_;
  }
  waited_ = true;
  return *soonestRateRest_;
}

std::chrono::milliseconds FailoverPlan::backoff(int done) const {
  if (settings_.maxWait.count() == 0) return std::chrono::milliseconds(0);
  const std::chrono::milliseconds wait = std::chrono::seconds(1) * (1LL << std::clamp(done, 0, 16));
  return std::min<std::chrono::milliseconds>(wait, settings_.maxWait);
}

bool FailoverPlan::mayWait(Clock::duration wait) const {
  return settings_.maxWait.count() > 0 && wait <= settings_.maxWait;
}

std::vector<Target> previewTargets(const Routing& routing, std::string_view model, Shape shape, bool allowTranslation) {
  const std::string prefix = std::string(model) + "-preview";
  for (const auto& listed : routing.models()) {
    if (!listed.id.starts_with(prefix)) continue;
    auto targets = routing.route(listed.id, shape, allowTranslation);
    if (!targets.empty()) return targets;
  }
  return {};
}

}  // namespace zelko::proxy::detail
