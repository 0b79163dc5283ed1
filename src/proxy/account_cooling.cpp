#include "account_cooling.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "json_get.h"

namespace zelko::proxy::detail {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form HTTP senders must use.
std::optional<std::chrono::system_clock::time_point> httpDate(std::string_view s) {
  static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // After the weekday: "06 Nov 1994 08:49:37 GMT".
  const auto comma = s.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  s.remove_prefix(comma + 2);
  if (s.size() != 24 || s[2] != ' ' || s[6] != ' ' || s[11] != ' ' || s[14] != ':' || s[17] != ':' ||
      s.substr(20) != " GMT")
    return std::nullopt;
  auto number = [](std::string_view d) -> std::optional<int> {
    if (!allDigits(d)) return std::nullopt;
    int n = 0;
    std::from_chars(d.data(), d.data() + d.size(), n);
    return n;
  };
  const auto day = number(s.substr(0, 2));
  const auto year = number(s.substr(7, 4));
  const auto hour = number(s.substr(12, 2));
  const auto minute = number(s.substr(15, 2));
  const auto second = number(s.substr(18, 2));
  const auto month = std::find(months.begin(), months.end(), s.substr(3, 3));
  if (!day || !year || !hour || !minute || !second || month == months.end()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(month - months.begin() + 1)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) + seconds(*second);
}

seconds clampRest(long long s) {
  return seconds(std::clamp<long long>(s, 0, AccountCooling::kMaxRest.count()));
}

}  // namespace

AnswerOutcome outcomeOfStatus(int status) {
  switch (status) {
    case 401:
    case 403:
      return AnswerOutcome::refusedKey;
    case 429:
      return AnswerOutcome::rateLimited;
    case 408:
    case 500:
    case 502:
    case 503:
    case 504:
      return AnswerOutcome::unavailable;
    default:
      return AnswerOutcome::serve;
  }
}

bool geminiKeyInvalid(std::string_view body) {
  // Most 400s are about the request; only those naming the reason are parsed.
  if (body.find("API_KEY_INVALID") == std::string_view::npos) return false;
  const Json doc = parseOutsideJson(body);
  const Json error = jsonGet(doc, "error", Json::object());
  const Json details = jsonGet(error, "details", Json::array());
  if (!details.is_array()) return false;
  for (const auto& d : details) {
    if (jsonGet(d, "reason", std::string()) == "API_KEY_INVALID") return true;
  }
  return false;
}

std::optional<seconds> retryAfterValue(std::string_view value, std::chrono::system_clock::time_point now) {
  value = trimmed(value);
  if (value.empty()) return std::nullopt;
  if (allDigits(value)) {
    // Any number of digits: a huge one is held to the longest rest, never wrapped.
    if (value.size() > 9) return AccountCooling::kMaxRest;
    long long n = 0;
    std::from_chars(value.data(), value.data() + value.size(), n);
    return clampRest(n);
  }
  const auto date = httpDate(value);
  if (!date) return std::nullopt;
  return clampRest(std::chrono::ceil<seconds>(*date - now).count());
}

std::optional<seconds> geminiRetryDelay(std::string_view body) {
  if (body.find("retryDelay") == std::string_view::npos) return std::nullopt;
  const Json doc = parseOutsideJson(body);
  const Json details = jsonGet(jsonGet(doc, "error", Json::object()), "details", Json::array());
  if (!details.is_array()) return std::nullopt;
  for (const auto& d : details) {
    std::string delay = jsonGet(d, "retryDelay", std::string());
    // "37s" or "1.250s": whole seconds, a fraction rounded up.
    if (delay.size() < 2 || delay.back() != 's') continue;
    delay.pop_back();
    const auto dot = delay.find('.');
    const std::string_view whole = std::string_view(delay).substr(0, dot);
    if (whole.size() > 9 || !allDigits(whole)) continue;
    if (dot != std::string::npos && !allDigits(std::string_view(delay).substr(dot + 1))) continue;
    long long n = 0;
    std::from_chars(whole.data(), whole.data() + whole.size(), n);
    const bool fraction = dot != std::string::npos && delay.find_first_not_of('0', dot + 1) != std::string::npos;
    return clampRest(n + (fraction ? 1 : 0));
  }
  return std::nullopt;
}

std::string AccountCooling::keyId(const Target& target) {
  const Account& a = *target.account;
  std::string id(providerTypeName(a.type));
  id += '\n';
  id += a.base.origin();
  id += a.base.path;
  id += '\n';
  id += *target.key;
  return id;
}

std::optional<AccountCooling::Rest> AccountCooling::restOf(const Target& target, Clock::time_point now) const {
  if (!anyResting()) return std::nullopt;
  const std::string id = keyId(target);
  std::lock_guard lock(mutex_);
  auto it = rests_.find(id);
  if (it == rests_.end() || it->second.until <= now) return std::nullopt;
  return it->second;
}

AccountCooling::Clock::duration AccountCooling::rateLimited(const Target& target, std::optional<seconds> asked,
                                                            Clock::time_point now) {
  return record(target, Why::rateLimited, asked, now);
}

AccountCooling::Clock::duration AccountCooling::refused(const Target& target, Clock::time_point now) {
  return record(target, Why::refused, std::nullopt, now);
}

AccountCooling::Clock::duration AccountCooling::record(const Target& target, Why why, std::optional<seconds> asked,
                                                       Clock::time_point now) {
  const std::string id = keyId(target);
  std::lock_guard lock(mutex_);
  auto it = rests_.find(id);
  if (it == rests_.end()) {
    makeRoom(now);
    it = rests_.emplace(id, Rest{}).first;
    it->second.provider = target.account->source;
    it->second.maskedKey = maskSecret(*target.key);
  }
  Rest& rest = it->second;
  // Strikes count answers of one kind in a row; a rest that ended long ago (twice the
  // longest rest) no longer counts.
  if (rest.why != why || (rest.strikes > 0 && now - rest.until > 2 * kMaxRefusedRest)) rest.strikes = 0;
  rest.why = why;
  rest.strikes = std::min(rest.strikes + 1, 30);
  Clock::duration length;
  if (asked) {
    length = std::max<Clock::duration>(*asked, seconds(1));
  } else {
    const seconds first = why == Why::refused ? kFirstRefusedRest : kFirstRateRest;
    const seconds most = why == Why::refused ? kMaxRefusedRest : kMaxRateRest;
    const int doublings = std::min(rest.strikes - 1, 16);
    length = std::min<Clock::duration>(first * (1LL << doublings), most);
  }
  rest.until = now + length;
  entries_.store(rests_.size(), std::memory_order_relaxed);
  return length;
}

void AccountCooling::served(const Target& target) {
  if (!anyResting()) return;
  const std::string id = keyId(target);
  std::lock_guard lock(mutex_);
  rests_.erase(id);
  entries_.store(rests_.size(), std::memory_order_relaxed);
}

void AccountCooling::clear() {
  std::lock_guard lock(mutex_);
  rests_.clear();
  entries_.store(0, std::memory_order_relaxed);
}

void AccountCooling::makeRoom(Clock::time_point now) {
  if (rests_.size() < kCapacity) return;
  // Ended rests go first, long ended ones (whose strikes no longer count) at any rate.
  std::erase_if(rests_, [&](const auto& e) { return e.second.until + 2 * kMaxRefusedRest < now; });
  while (rests_.size() >= kCapacity) {
    auto oldest = std::min_element(rests_.begin(), rests_.end(),
                                   [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
    rests_.erase(oldest);
  }
}

std::vector<AccountCooling::Rest> AccountCooling::resting(Clock::time_point now) const {
  std::vector<Rest> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, rest] : rests_) {
    if (rest.until > now) out.push_back(rest);
  }
  std::sort(out.begin(), out.end(), [](const Rest& a, const Rest& b) { return a.until < b.until; });
  return out;
}

}  // namespace zelko::proxy::detail
