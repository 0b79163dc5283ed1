#include "proxy/wrong_key_ledger.h"

#include <algorithm>
#include <vector>

namespace zelko::proxy {

WrongKeyLedger::Record WrongKeyLedger::lookup(const std::string& address, Clock::time_point now) {
  auto it = records_.find(address);
  if (it == records_.end()) return {};
  if (now - it->second.last > kForgetAfter) {
    records_.erase(it);
    return {};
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

void WrongKeyLedger::makeRoom(Clock::time_point now) {
  std::erase_if(records_, [&](const auto& entry) { return now - entry.second.last > kForgetAfter; });
  // Still full: a burst of addresses within ten minutes. Drop the stalest tenth at once so
  // the scan is not repeated for every new address of the burst.
  if (records_.size() < capacity_) return;
  std::vector<Clock::time_point> times;
  times.reserve(records_.size());
  for (const auto& [_, record] : records_) times.push_back(record.last);
  const std::size_t drop = std::max<std::size_t>(1, records_.size() / 10);
  std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(drop - 1), times.end());
  const auto cutoff = times[drop - 1];
  std::size_t dropped = 0;
  for (auto it = records_.begin(); it != records_.end() && dropped < drop;) {
    if (it->second.last <= cutoff) {
      it = records_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
}

}  // namespace zelko::proxy
