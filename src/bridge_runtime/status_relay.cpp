#include "bridge_runtime/status_relay.h"

namespace zelko::bridge {

void StatusRelay::set(Callback target) {
  if (!target) target = [](const std::string&) {};
  std::lock_guard lock(mu_);
  target_ = std::move(target);
}

void StatusRelay::report(const std::string& line) const {
  Callback target;
  {
    std::lock_guard lock(mu_);
    target = target_;
  }
  // Outside the lock: the target may take its time or replace itself.
  target(line);
}

StatusRelay::Callback StatusRelay::forwarder(const std::shared_ptr<StatusRelay>& relay) {
  return [weak = std::weak_ptr<StatusRelay>(relay)](const std::string& line) {
    if (auto r = weak.lock()) r->report(line);
  };
}

}  // namespace zelko::bridge
