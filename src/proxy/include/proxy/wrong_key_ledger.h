#pragma once
// Wrong management keys counted per client address, so that repeated guesses from one
// address are slowed down and then refused for a while.
//
// The addresses come from outside, so the ledger is bounded: an address is forgotten ten
// minutes after its last wrong key, and when `capacity` addresses are on record the ones
// whose last wrong key is oldest make room. Not thread-safe; the caller holds its lock.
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
  };

  // The wrong keys `address` has presented in a row, as of `now` (0 when none or forgotten).
  Record lookup(const std::string& address, Clock::time_point now);
  // Counts one more wrong key; returns the count in a row (at most 1000).
  int recordFailure(const std::string& address, Clock::time_point now);
  // A right key: the address starts again from nothing.
  void forget(const std::string& address) { records_.erase(address); }

  std::size_t size() const { return records_.size(); }

 private:
  void makeRoom(Clock::time_point now);

  std::size_t capacity_;
  std::unordered_map<std::string, Record> records_;
};

}  // namespace zelko::proxy
