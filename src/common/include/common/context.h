#pragma once
// Cancellation and deadline for blocking calls. A Context is cheap to copy; copies
// share state. A child made with withCancel/withTimeout is cancelled when its parent is.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/error.h"

namespace zelko {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Context background();
  // A child that can be cancelled with cancel().
  static Context withCancel(const Context& parent);
  // A child that is cancelled at the deadline (or earlier with its parent or cancel()).
  static Context withDeadline(const Context& parent, Clock::time_point deadline);
  static Context withTimeout(const Context& parent, Clock::duration timeout);

  // Ends this context and its children; no effect on background().
  void cancel() const;
  bool done() const;
  // "context canceled" (ErrorKind::canceled) or "context deadline exceeded"
  // (ErrorKind::deadlineExceeded) once done; nullopt before.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;
  // Time left before the deadline (zero when past), or nullopt without one.
  std::optional<Clock::duration> remaining() const;

  // Blocks for d or until the context is done; true when the full time passed.
  bool sleepFor(Clock::duration d) const;
  // Blocks until the context is done. Only for contexts that can end.
  void wait() const;

  // Runs fn once when the context is cancelled (at once when it already is done). A
  // passing deadline is noticed by the next query (done, err, sleepFor, wait). The
  // returned handle unregisters it when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class Context;
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
  [[nodiscard]] Registration onDone(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zelko
