#pragma once
// Wrong management keys counted per client address, so that repeated guesses from one
// address are slowed down and then refused for a while. Key checks still running count
// too: a burst of concurrent guesses is refused before bcrypt runs for it, instead of
// every one of them being checked before the first failure is on record.
//
// The addresses come from outside, so the ledger is bounded: an address is forgotten ten
// minutes after its last wrong key (never while a check of it runs), and when `capacity`
// addresses are on record the ones whose last wrong key is oldest make room. Not
// thread-safe; the caller holds its lock.
#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace zelko::proxy {

class WrongKeyLedger {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kForgetAfter{10};
  static constexpr std::size_t kDefaultCapacity = 4096;

  explicit WrongKeyLedger(std::size_t capacity = kDefaultCapacity) : capacity_(capacity ? capacity : 1) {}

  struct Record {
    int count = 0;
    Clock::time_point last{};
    int checking = 0;  // key checks of this address running now
  };

  // The wrong keys `address` has presented in a row, as of `now` (0 when none or
  // forgotten), and its checks running.
  Record lookup(const std::string& address, Clock::time_point now);
  // Counts one more wrong key; returns the count in a row (at most 1000).
  int recordFailure(const std::string& address, Clock::time_point now);
  // A right key: the address starts again from nothing (its running checks still count
  // until they end).
  void forget(const std::string& address);

  // A key check of `address` begins, unless `maxChecking` of its checks already run or
  // its wrong keys and running checks together reach `maxFailures` (false: refuse it).
  bool beginCheck(const std::string& address, Clock::time_point now, int maxChecking, int maxFailures);
  // A check begun with beginCheck has ended (its outcome is recorded separately).
  void endCheck(const std::string& address);

  std::size_t size() const { return records_.size(); }

 private:
  void makeRoom(Clock::time_point now);
  bool stale(const Record& r, Clock::time_point now) const { return r.checking == 0 && now - r.last > kForgetAfter; }

  std::size_t capacity_;
  std::unordered_map<std::string, Record> records_;
};

}  // namespace zelko::proxy
