#pragma once
// The runtime's status callback as one shared object: the model bridge and the tunnel
// report through it from their own threads while a later enable replaces its target.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zelko::bridge {

class StatusRelay {
 public:
  using Callback = std::function<void(const std::string&)>;

  explicit StatusRelay(Callback target) { set(std::move(target)); }
  // A missing callback becomes one that does nothing.
  void set(Callback target);
  void report(const std::string& line) const;
  // A callback that reports through this relay for as long as the relay lives.
  static Callback forwarder(const std::shared_ptr<StatusRelay>& relay);

 private:
  mutable std::mutex mu_;
  Callback target_;
};

}  // namespace zelko::bridge
