#include "account_cooling.h"

#include <gtest/gtest.h>

#include "failover_plan.h"

namespace zelko::proxy::detail {
namespace {

using namespace std::chrono_literals;
using Clock = AccountCooling::Clock;

TEST(AnswerOutcome, ByStatus) {
  const struct {
    int status;
    AnswerOutcome want;
  } cases[] = {{200, AnswerOutcome::serve},       {400, AnswerOutcome::serve},       {401, AnswerOutcome::refusedKey},
               {403, AnswerOutcome::refusedKey},  {404, AnswerOutcome::serve},       {408, AnswerOutcome::unavailable},
               {429, AnswerOutcome::rateLimited}, {500, AnswerOutcome::unavailable}, {501, AnswerOutcome::serve},
               {503, AnswerOutcome::unavailable}, {504, AnswerOutcome::unavailable}};
  for (const auto& c : cases) EXPECT_EQ(outcomeOfStatus(c.status), c.want) << c.status;
}

TEST(AnswerOutcome, GeminiKeyInvalidOnlyByItsReason) {
  const struct {
    const char* body;
    bool want;
  } cases[] = {
      {R"({"error":{"code":400,"status":"INVALID_ARGUMENT","details":[{"@type":"x","reason":"API_KEY_INVALID"}]}})", true},
      // The reason named only in the message, or a different reason: a request error.
      {R"({"error":{"code":400,"message":"API_KEY_INVALID","details":[{"reason":"OTHER"}]}})", false},
      {R"({"error":{"code":400,"message":"Invalid JSON payload"}})", false},
      {R"(API_KEY_INVALID but not JSON)", false},
      {R"({"error":{"details":"API_KEY_INVALID"}})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(geminiKeyInvalid(c.body), c.want) << c.body;
}

TEST(RetryAfter, SecondsAndDatesClamped) {
  // 1994-11-06 08:49:37 UTC
  const auto now = std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + 8h + 49min + 37s;
  const struct {
    const char* value;
    std::optional<std::chrono::seconds> want;
  } cases[] = {
      {"30", 30s},
      {" 7 ", 7s},
      {"0", 0s},
      {"99999999999999999999", AccountCooling::kMaxRest},
      {"7200", AccountCooling::kMaxRest},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},  // already past
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retryAfterValue(c.value, now), c.want) << c.value;
}

TEST(RetryAfter, GeminiRetryDelayInTheBody) {
  const struct {
    const char* body;
    std::optional<std::chrono::seconds> want;
  } cases[] = {
      {R"({"error":{"code":429,"details":[{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"37s"}]}})", 37s},
      {R"({"error":{"details":[{"@type":"a"},{"retryDelay":"1.250s"}]}})", 2s},
      {R"({"error":{"details":[{"retryDelay":"2.000s"}]}})", 2s},
      {R"({"error":{"details":[{"retryDelay":"99999s"}]}})", AccountCooling::kMaxRest},
      {R"({"error":{"details":[{"retryDelay":"ages"}]}})", std::nullopt},
      {R"({"error":{"details":[{"retryDelay":"-3s"}]}})", std::nullopt},
      {R"({"error":{"code":429}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(geminiRetryDelay(c.body), c.want) << c.body;
}

// Two accounts: "a" with keys a1 and a2, "b" with key b1.
struct Fixture {
  Account a, b;
  std::string a1 = "key-a1", a2 = "key-a2", b1 = "key-b1";
  Fixture() {
    a.type = b.type = ProviderType::openaiCompatibility;
    a.source = "openai-compatibility[0]";
    b.source = "openai-compatibility[1]";
    a.base.host = "127.0.0.1";
    a.base.port = "1";
    b.base = a.base;
    b.base.port = "2";
  }
  Target t(const Account& acc, const std::string& key) { return Target{&acc, &key, "m"}; }
  std::vector<Target> all() { return {t(a, a1), t(a, a2), t(b, b1)}; }
};

std::vector<std::string> order(FailoverPlan& plan) {
  std::vector<std::string> out;
  while (const Target* t = plan.next()) out.push_back(*t->key);
  return out;
}

TEST(AccountCooling, RestsGrowAndEnd) {
  Fixture f;
  AccountCooling cooling;
  const auto t0 = Clock::now();
  const Target a1 = f.t(f.a, f.a1);
  EXPECT_FALSE(cooling.anyResting());
  EXPECT_EQ(cooling.rateLimited(a1, std::nullopt, t0), AccountCooling::kFirstRateRest);
  EXPECT_EQ(cooling.rateLimited(a1, std::nullopt, t0), 2 * AccountCooling::kFirstRateRest);
  // What the provider asks wins over the default, but never less than a second.
  EXPECT_EQ(cooling.rateLimited(a1, 42s, t0), Clock::duration(42s));
  EXPECT_EQ(cooling.rateLimited(a1, 0s, t0), Clock::duration(1s));
  for (int i = 0; i < 20; ++i) cooling.rateLimited(a1, std::nullopt, t0);
  EXPECT_EQ(cooling.rateLimited(a1, std::nullopt, t0), Clock::duration(AccountCooling::kMaxRateRest));

  ASSERT_TRUE(cooling.restOf(a1, t0 + 1s));
  EXPECT_FALSE(cooling.restOf(a1, t0 + AccountCooling::kMaxRateRest));
  // Another key of the same account, and the same key text elsewhere, do not rest.
  EXPECT_FALSE(cooling.restOf(f.t(f.a, f.a2), t0));
  EXPECT_FALSE(cooling.restOf(f.t(f.b, f.a1), t0));

  // A refusal starts its own count; an answer that serves forgets the key.
  EXPECT_EQ(cooling.refused(a1, t0), Clock::duration(AccountCooling::kFirstRefusedRest));
  EXPECT_EQ(cooling.refused(a1, t0), Clock::duration(2 * AccountCooling::kFirstRefusedRest));
  cooling.served(a1);
  EXPECT_FALSE(cooling.restOf(a1, t0));
  EXPECT_FALSE(cooling.anyResting());
}

TEST(AccountCooling, ListsRestsWithKeysMasked) {
  Fixture f;
  f.a1 = "sk-0123456789abcdef0123";
  AccountCooling cooling;
  const auto t0 = Clock::now();
  cooling.refused(f.t(f.a, f.a1), t0);
  cooling.rateLimited(f.t(f.b, f.b1), 10s, t0);
  const auto rests = cooling.resting(t0);
  ASSERT_EQ(rests.size(), 2u);
  EXPECT_EQ(rests[0].provider, "openai-compatibility[1]");  // the sooner end first
  EXPECT_EQ(rests[1].maskedKey, "sk-0…0123");
  EXPECT_EQ(rests[1].why, AccountCooling::Why::refused);
  EXPECT_TRUE(cooling.resting(t0 + AccountCooling::kMaxRefusedRest).empty());
}

TEST(AccountCooling, HoldsAtMostItsCapacity) {
  Fixture f;
  AccountCooling cooling;
  const auto t0 = Clock::now();
  std::vector<std::string> keys;
  keys.reserve(AccountCooling::kCapacity + 10);
  for (std::size_t i = 0; i < AccountCooling::kCapacity + 10; ++i) {
    keys.push_back("k" + std::to_string(i));
    cooling.rateLimited(Target{&f.a, &keys.back(), "m"}, std::chrono::seconds(10 + i), t0);
  }
  EXPECT_EQ(cooling.resting(t0).size(), AccountCooling::kCapacity);
  // The rests that end first made room; the newest are kept.
  EXPECT_FALSE(cooling.restOf(Target{&f.a, &keys.front(), "m"}, t0));
  EXPECT_TRUE(cooling.restOf(Target{&f.a, &keys.back(), "m"}, t0));
}

TEST(FailoverPlan, OrdersKeysByTheirRests) {
  Fixture f;
  AccountCooling cooling;
  const auto t0 = Clock::now();
  RetrySettings settings;
  {
    FailoverPlan plan(f.all(), cooling, settings, t0);
    EXPECT_EQ(order(plan), (std::vector<std::string>{f.a1, f.a2, f.b1}));
  }
  cooling.refused(f.t(f.a, f.a1), t0);
  cooling.rateLimited(f.t(f.a, f.a2), 10s, t0);
  {
    // The refused key waits behind the others; the rate-limited one is left out.
    FailoverPlan plan(f.all(), cooling, settings, t0);
    EXPECT_EQ(order(plan), (std::vector<std::string>{f.b1}));
  }
  {
    // Nothing else left but a rate-limited key: the refused one is not tried either.
    FailoverPlan plan({f.t(f.a, f.a1), f.t(f.a, f.a2)}, cooling, settings, t0);
    EXPECT_EQ(order(plan), std::vector<std::string>{});
    EXPECT_EQ(plan.soonestRateRest(), Clock::duration(10s));
  }
  {
    // Only refused keys: they are tried, so the client hears the provider's refusal.
    FailoverPlan plan({f.t(f.a, f.a1)}, cooling, settings, t0);
    EXPECT_EQ(order(plan), std::vector<std::string>{f.a1});
  }
  {
    settings.cooling = false;
    FailoverPlan plan(f.all(), cooling, settings, t0);
    EXPECT_EQ(order(plan), (std::vector<std::string>{f.a1, f.a2, f.b1}));
  }
}

TEST(FailoverPlan, SwitchProjectPutsTheSameAccountLast) {
  Fixture f;
  AccountCooling cooling;
  for (bool switchProject : {false, true}) {
    RetrySettings settings;
    settings.switchProject = switchProject;
    FailoverPlan plan(f.all(), cooling, settings, Clock::now());
    const Target* first = plan.next();
    plan.rateLimitedBy(*first);
    const auto rest = order(plan);
    EXPECT_EQ(rest, switchProject ? (std::vector<std::string>{f.b1, f.a2}) : (std::vector<std::string>{f.a2, f.b1}));
  }
}

TEST(FailoverPlan, RetryWaits) {
  Fixture f;
  const auto t0 = Clock::now();
  const struct {
    const char* name;
    int requestRetry;
    int maxWait;
    std::optional<std::chrono::seconds> rateRest;  // of the only key, when it rests
    AnswerOutcome last;
    std::vector<std::optional<Clock::duration>> waits;  // successive answers of retryWait
  } cases[] = {
      {"no retries after a passing failure", 0, 10, std::nullopt, AnswerOutcome::unavailable, {std::nullopt}},
      {"retries double, held to the interval", 3, 3, std::nullopt, AnswerOutcome::unavailable,
       {Clock::duration(1s), Clock::duration(2s), Clock::duration(3s), std::nullopt}},
      {"retries at once without an interval", 1, 0, std::nullopt, AnswerOutcome::unavailable,
       {Clock::duration(0s), std::nullopt}},
      {"a rest within the interval is waited for once", 0, 5, 4s, AnswerOutcome::rateLimited,
       {Clock::duration(4s), std::nullopt}},
      {"a further wait takes a retry", 1, 5, 4s, AnswerOutcome::rateLimited,
       {Clock::duration(4s), Clock::duration(4s), std::nullopt}},
      {"a rest past the interval is not waited for", 3, 5, 6s, AnswerOutcome::rateLimited, {std::nullopt}},
      {"no interval, no wait", 3, 0, 1s, AnswerOutcome::rateLimited, {std::nullopt}},
  };
  for (const auto& c : cases) {
    AccountCooling cooling;
    if (c.rateRest) cooling.rateLimited(f.t(f.a, f.a1), *c.rateRest, t0);
    RetrySettings settings;
    settings.requestRetry = c.requestRetry;
    settings.maxWait = std::chrono::seconds(c.maxWait);
    FailoverPlan plan({f.t(f.a, f.a1)}, cooling, settings, t0);
    order(plan);
    std::vector<std::optional<Clock::duration>> got;
    for (std::size_t i = 0; i < c.waits.size(); ++i) got.push_back(plan.retryWait(c.last, t0));
    EXPECT_EQ(got, c.waits) << c.name;
  }
}

}  // namespace
}  // namespace zelko::proxy::detail
