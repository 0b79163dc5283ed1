#include "tunnel_registry/manual_tunnel_clock.h"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace zelko::testsupport {

namespace asio = boost::asio;
using bridge::TunnelDuration;
using bridge::TunnelTimePoint;

struct ManualTunnelClock::State {
  struct Entry {
    std::string purpose;
    TunnelTimePoint deadline;
    asio::any_io_executor executor;
    std::function<void(bool)> done;
  };

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  TunnelTimePoint now{std::chrono::hours(1)};
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, Entry> entries;
  std::vector<Wait> history;

  // Hands the entry's handler to its executor; call with mu held.
  void fire(std::uint64_t id, bool expired) {
    auto it = entries.find(id);
    if (it == entries.end()) return;
    auto entry = std::move(it->second);
    entries.erase(it);
    asio::post(entry.executor, [done = std::move(entry.done), expired] { done(expired); });
  }
};

namespace {

class ManualTimer final : public bridge::TunnelTimer {
 public:
  ManualTimer(std::shared_ptr<ManualTunnelClock::State> state, asio::any_io_executor executor, std::string purpose)
      : state_(std::move(state)), executor_(std::move(executor)), purpose_(std::move(purpose)) {}
  ~ManualTimer() override {
    std::lock_guard lock(state_->mu);
    state_->entries.erase(id_);
  }

  void waitUntil(TunnelTimePoint deadline, std::function<void(bool)> done) override {
    std::lock_guard lock(state_->mu);
    state_->fire(id_, false);
    id_ = state_->nextId++;
    state_->entries[id_] = {purpose_, deadline, executor_, std::move(done)};
    state_->history.push_back({purpose_, deadline - state_->now});
    if (deadline <= state_->now) state_->fire(id_, true);
    state_->changed.notify_all();
  }

  void cancel() override {
    std::lock_guard lock(state_->mu);
    state_->fire(id_, false);
  }

 private:
  std::shared_ptr<ManualTunnelClock::State> state_;
  asio::any_io_executor executor_;
  std::string purpose_;
  std::uint64_t id_ = 0;
};

}  // namespace

ManualTunnelClock::ManualTunnelClock() : state_(std::make_shared<State>()) {}

TunnelTimePoint ManualTunnelClock::now() {
  std::lock_guard lock(state_->mu);
  return state_->now;
}

std::unique_ptr<bridge::TunnelTimer> ManualTunnelClock::timer(const asio::any_io_executor& executor,
                                                              std::string_view purpose) {
  return std::make_unique<ManualTimer>(state_, executor, std::string(purpose));
}

void ManualTunnelClock::advance(TunnelDuration d) {
  std::lock_guard lock(state_->mu);
  state_->now += d;
  std::vector<std::pair<TunnelTimePoint, std::uint64_t>> due;
  for (const auto& [id, entry] : state_->entries) {
    if (entry.deadline <= state_->now) due.emplace_back(entry.deadline, id);
  }
  std::sort(due.begin(), due.end());
  for (const auto& [deadline, id] : due) state_->fire(id, true);
  state_->changed.notify_all();
}

std::vector<ManualTunnelClock::Wait> ManualTunnelClock::history() const {
  std::lock_guard lock(state_->mu);
  return state_->history;
}

std::vector<TunnelDuration> ManualTunnelClock::lengths(std::string_view purpose) const {
  std::lock_guard lock(state_->mu);
  std::vector<TunnelDuration> out;
  for (const auto& wait : state_->history) {
    if (wait.purpose == purpose) out.push_back(wait.length);
  }
  return out;
}

std::size_t ManualTunnelClock::pending(std::string_view purpose) const {
  std::lock_guard lock(state_->mu);
  return static_cast<std::size_t>(std::count_if(state_->entries.begin(), state_->entries.end(),
                                                [&](const auto& e) { return e.second.purpose == purpose; }));
}

bool ManualTunnelClock::waitForPending(std::string_view purpose, std::size_t count,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] {
    std::size_t begun = 0;
    for (const auto& wait : state_->history) begun += wait.purpose == purpose;
    bool isPending = std::any_of(state_->entries.begin(), state_->entries.end(),
                                 [&](const auto& e) { return e.second.purpose == purpose; });
    return begun >= count && isPending;
  });
}

}  // namespace zelko::testsupport
