#include "proxy/wrong_key_ledger.h"

#include <algorithm>
#include <vector>

namespace zelko::proxy {

WrongKeyLedger::Record WrongKeyLedger::lookup(const std::string& address, Clock::time_point now) {
  auto it = records_.find(address);
  if (it == records_.end()) return {};
  if (now - it->second.last > kForgetAfter) {
    if (it->second.checking == 0) {
      records_.erase(it);
      return {};
    }
    it->second.count = 0;
  }
  return it->second;
}

int WrongKeyLedger::recordFailure(const std::string& address, Clock::time_point now) {
  auto it = records_.find(address);
  if (it != records_.end() && now - it->second.last > kForgetAfter) it->second.count = 0;
  if (it == records_.end()) {
    if (records_.size() >= capacity_) makeRoom(now);
    it = records_.emplace(address, Record{}).first;
  }
  it->second.count = std::min(it->second.count + 1, 1000);
  it->second.last = now;
  return it->second.count;
}

void WrongKeyLedger::forget(const std::string& address) {
  auto it = records_.find(address);
  if (it == records_.end()) return;
  if (it->second.checking > 0) it->second.count = 0;
  else records_.erase(it);
}

bool WrongKeyLedger::beginCheck(const std::string& address, Clock::time_point now, int maxChecking, int maxFailures) {
  const Record r = lookup(address, now);
  if (r.checking >= maxChecking || r.count + r.checking >= maxFailures) return false;
  auto it = records_.find(address);
  if (it == records_.end()) {
    if (records_.size() >= capacity_) makeRoom(now);
    // A record that begins with a check is as recent as one with a wrong key.
    it = records_.emplace(address, Record{0, now, 0}).first;
  }
  ++it->second.checking;
  return true;
}

void WrongKeyLedger::endCheck(const std::string& address) {
  auto it = records_.find(address);
  if (it == records_.end() || it->second.checking == 0) return;
  if (--it->second.checking == 0 && it->second.count == 0) records_.erase(it);
}

void WrongKeyLedger::makeRoom(Clock::time_point now) {
  std::erase_if(records_, [&](const auto& entry) { return stale(entry.second, now); });
  // Still full: a burst of addresses within ten minutes. Drop the stalest tenth at once so
  // the scan is not repeated for every new address of the burst. Records with checks
  // running stay: their end finds them.
  if (records_.size() < capacity_) return;
  std::vector<Clock::time_point> times;
  times.reserve(records_.size());
  for (const auto& [_, record] : records_) {
    if (record.checking == 0) times.push_back(record.last);
  }
  if (times.empty()) return;
  const std::size_t drop = std::max<std::size_t>(1, times.size() / 10);
  std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(drop - 1), times.end());
  const auto cutoff = times[drop - 1];
  std::size_t dropped = 0;
  for (auto it = records_.begin(); it != records_.end() && dropped < drop;) {
    if (it->second.checking == 0 && it->second.last <= cutoff) {
      it = records_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
}

}  // namespace zelko::proxy
