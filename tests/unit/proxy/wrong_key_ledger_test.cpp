#include "proxy/wrong_key_ledger.h"

#include <gtest/gtest.h>

#include <string>

namespace zelko::proxy {
namespace {

using namespace std::chrono_literals;
using Clock = WrongKeyLedger::Clock;

TEST(WrongKeyLedger, CountsInARowPerAddressUntilARightKeyOrTenQuietMinutes) {
  WrongKeyLedger ledger;
  const auto t0 = Clock::time_point{} + 1h;
  EXPECT_EQ(ledger.recordFailure("10.0.0.1", t0), 1);
  EXPECT_EQ(ledger.recordFailure("10.0.0.1", t0 + 1s), 2);
  EXPECT_EQ(ledger.recordFailure("10.0.0.2", t0 + 1s), 1);
  EXPECT_EQ(ledger.lookup("10.0.0.1", t0 + 2s).count, 2);
  EXPECT_EQ(ledger.lookup("10.0.0.1", t0 + 2s).last, t0 + 1s);

  ledger.forget("10.0.0.1");
  EXPECT_EQ(ledger.lookup("10.0.0.1", t0 + 3s).count, 0);

  // Ten minutes after its last wrong key an address starts again from one.
  EXPECT_EQ(ledger.lookup("10.0.0.2", t0 + 1s + 10min).count, 1);
  EXPECT_EQ(ledger.lookup("10.0.0.2", t0 + 2s + 10min).count, 0);
  EXPECT_EQ(ledger.recordFailure("10.0.0.2", t0 + 3s + 10min), 1);
}

TEST(WrongKeyLedger, StaysBoundedWhenManyAddressesGuessAndKeepsTheRecentOnes) {
  WrongKeyLedger ledger(100);
  const auto t0 = Clock::time_point{} + 1h;
  ledger.recordFailure("watched", t0 + 1h);
  ledger.recordFailure("watched", t0 + 1h);
  // A burst from many addresses within the ten minutes.
  for (int i = 0; i < 10000; ++i) ledger.recordFailure("a" + std::to_string(i), t0 + 1h + std::chrono::milliseconds(i));
  EXPECT_LE(ledger.size(), 100u);
  // The newest addresses are still counted; the stalest made room.
  EXPECT_EQ(ledger.lookup("a9999", t0 + 1h + 10s).count, 1);
  EXPECT_EQ(ledger.lookup("a0", t0 + 1h + 10s).count, 0);

  // Old records are dropped first when room is needed.
  WrongKeyLedger small(3);
  small.recordFailure("old", t0);
  small.recordFailure("mid", t0 + 5min);
  small.recordFailure("new", t0 + 9min);
  small.recordFailure("next", t0 + 11min);  // "old" is past ten minutes
  EXPECT_EQ(small.size(), 3u);
  EXPECT_EQ(small.lookup("mid", t0 + 11min).count, 1);
  EXPECT_EQ(small.lookup("old", t0 + 11min).count, 0);
}

TEST(WrongKeyLedger, ChecksRunningCountAsWrongKeysUntilTheyEnd) {
  WrongKeyLedger ledger;
  const auto t0 = Clock::time_point{} + 1h;
  // Two at once per address; a third waits for one of them.
  EXPECT_TRUE(ledger.beginCheck("a", t0, 2, 10));
  EXPECT_TRUE(ledger.beginCheck("a", t0, 2, 10));
  EXPECT_FALSE(ledger.beginCheck("a", t0, 2, 10));
  EXPECT_TRUE(ledger.beginCheck("b", t0, 2, 10)) << "another address has its own count";
  EXPECT_EQ(ledger.lookup("a", t0).checking, 2);

  // Eight wrong keys on record and two checks running reach ten: nothing more begins,
  // although none of the two has failed yet.
  for (int i = 0; i < 8; ++i) ledger.recordFailure("c", t0);
  EXPECT_TRUE(ledger.beginCheck("c", t0, 4, 10));
  EXPECT_TRUE(ledger.beginCheck("c", t0, 4, 10));
  EXPECT_FALSE(ledger.beginCheck("c", t0, 4, 10));
  ledger.recordFailure("c", t0);
  ledger.endCheck("c");
  EXPECT_FALSE(ledger.beginCheck("c", t0, 4, 10)) << "9 wrong and 1 running";

  // A right key clears the count, but a check still running stays counted, and its
  // record survives the forgetting and a burst of new addresses.
  ledger.forget("a");
  EXPECT_EQ(ledger.lookup("a", t0).count, 0);
  EXPECT_EQ(ledger.lookup("a", t0).checking, 2);
  ledger.endCheck("a");
  ledger.endCheck("a");
  EXPECT_EQ(ledger.lookup("a", t0).checking, 0);
  EXPECT_EQ(ledger.size(), 2u) << "a record that only held checks goes with them";

  WrongKeyLedger small(3);
  EXPECT_TRUE(small.beginCheck("busy", t0, 2, 10));
  for (int i = 0; i < 20; ++i) small.recordFailure("x" + std::to_string(i), t0 + 11min);
  EXPECT_EQ(small.lookup("busy", t0 + 11min).checking, 1);
  small.endCheck("busy");
  EXPECT_EQ(small.lookup("busy", t0 + 11min).checking, 0);
}

}  // namespace
}  // namespace zelko::proxy
