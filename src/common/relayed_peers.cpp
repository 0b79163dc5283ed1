#include "common/relayed_peers.h"

#include <mutex>
#include <unordered_map>

namespace zelko {
namespace {

std::string keyOf(std::string_view address, unsigned short port) {
  std::string key(address);
  key += '|';
  key += std::to_string(port);
  return key;
}

struct Registry {
  std::mutex mu;
  // A count, not a flag: a port may be marked again before the old mark is released.
  std::unordered_map<std::string, int> marks;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: marks may be released during exit
  return *r;
}

}  // namespace

RelayedPeerMark::RelayedPeerMark(std::string address, unsigned short port) : key_(keyOf(address, port)) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  ++r.marks[key_];
}

RelayedPeerMark::~RelayedPeerMark() { release(); }

RelayedPeerMark::RelayedPeerMark(RelayedPeerMark&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }

RelayedPeerMark& RelayedPeerMark::operator=(RelayedPeerMark&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    other.key_.clear();
  }
  return *this;
}

void RelayedPeerMark::release() {
  if (key_.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.marks.find(key_);
  if (it != r.marks.end() && --it->second <= 0) r.marks.erase(it);
  key_.clear();
}

bool isRelayedPeer(std::string_view address, unsigned short port) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.marks.contains(keyOf(address, port));
}

}  // namespace zelko
