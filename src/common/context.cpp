#include "common/context.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace zelko {

struct Context::State : std::enable_shared_from_this<State> {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  bool cancellable = true;  // false only for the shared background context
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextId = 1;
  // Keeps this state's link in the parent alive.
  std::shared_ptr<State> parent;
  std::uint64_t parentRegistration = 0;

  // Marks the state done; callbacks run outside the lock.
  void finish(Error e) {
    std::map<std::uint64_t, std::function<void()>> toRun;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = std::move(e);
      toRun.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : toRun) fn();
  }

  // Applies the deadline lazily: checked by every query instead of by a timer thread.
  void checkDeadline() {
    bool expired = false;
    {
      std::lock_guard lock(mu);
      expired = !err && deadline && Clock::now() >= *deadline;
    }
    if (expired) finish(Error("context deadline exceeded", ErrorKind::deadlineExceeded));
  }

  std::uint64_t add(std::function<void()> fn) {
    std::unique_lock lock(mu);
    if (err) {
      lock.unlock();
      fn();
      return 0;
    }
    const auto id = nextId++;
    callbacks.emplace(id, std::move(fn));
    return id;
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mu);
    callbacks.erase(id);
  }

  ~State() {
    if (parent && parentRegistration) parent->remove(parentRegistration);
  }
};

struct Context::Registration::Impl {
  std::weak_ptr<State> state;
  std::uint64_t id = 0;
};

Context::Registration::~Registration() {
  if (!impl_ || impl_->id == 0) return;
  if (auto s = impl_->state.lock()) s->remove(impl_->id);
}

Context Context::background() {
  static const auto state = [] {
    auto s = std::make_shared<State>();
    s->cancellable = false;
    return s;
  }();
  return Context(state);
}

Context Context::withCancel(const Context& parent) {
  return withDeadline(parent, Clock::time_point::max());
}

Context Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  auto state = std::make_shared<State>();
  auto parentDeadline = parent.deadline();
  if (deadline != Clock::time_point::max()) state->deadline = deadline;
  if (parentDeadline && (!state->deadline || *parentDeadline < *state->deadline)) {
    state->deadline = parentDeadline;
  }
  state->parent = parent.state_;
  std::weak_ptr<State> weak = state;
  // The parent outlives its callbacks' runs, so a plain pointer is enough here and
  // avoids a reference cycle through the parent's own callback table.
  State* parentState = parent.state_.get();
  state->parentRegistration = parent.state_->add([weak, parentState] {
    if (auto s = weak.lock()) {
      std::optional<Error> e;
      {
        std::lock_guard lock(parentState->mu);
        e = parentState->err;
      }
      s->finish(e ? *e : Error("context canceled", ErrorKind::canceled));
    }
  });
  return Context(state);
}

Context Context::withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

void Context::cancel() const {
  // The background context is shared by the whole process: cancelling it would end
  // every later call, so it ignores cancel() and only its children can be cancelled.
  if (!state_->cancellable) return;
  state_->finish(Error("context canceled", ErrorKind::canceled));
}

bool Context::done() const { return err().has_value(); }

std::optional<Error> Context::err() const {
  state_->checkDeadline();
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::optional<Context::Clock::duration> Context::remaining() const {
  auto d = deadline();
  if (!d) return std::nullopt;
  auto now = Clock::now();
  return *d > now ? *d - now : Clock::duration::zero();
}

bool Context::sleepFor(Clock::duration d) const {
  const auto until = Clock::now() + d;
  std::unique_lock lock(state_->mu);
  while (!state_->err) {
    auto wakeAt = until;
    if (state_->deadline && *state_->deadline < wakeAt) wakeAt = *state_->deadline;
    if (Clock::now() >= wakeAt) break;
    state_->cv.wait_until(lock, wakeAt);
  }
  const bool cancelled = state_->err.has_value();
  lock.unlock();
  if (cancelled) return false;
  state_->checkDeadline();
  return !done();
}

void Context::wait() const {
  std::unique_lock lock(state_->mu);
  while (!state_->err) {
    if (state_->deadline) {
      if (Clock::now() >= *state_->deadline) break;
      state_->cv.wait_until(lock, *state_->deadline);
    } else {
      state_->cv.wait(lock);
    }
  }
  lock.unlock();
  state_->checkDeadline();
}

Context::Registration Context::onDone(std::function<void()> fn) const {
  state_->checkDeadline();
  Registration r;
  r.impl_ = std::make_unique<Registration::Impl>();
  r.impl_->state = state_;
  r.impl_->id = state_->add(std::move(fn));
  return r;
}

}  // namespace zelko
