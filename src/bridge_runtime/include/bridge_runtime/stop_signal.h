#pragma once
// The first interrupt (Ctrl-C) or terminate signal, turned into one call from a thread of
// its own, for a command that runs until the user stops it. The first signal always
// counts; after it the signals' default actions are back, so a second one ends the
// process at once should the shutdown hang.
//
// POSIX: made before any other thread starts, the two signals are blocked in this thread
// (and so in every thread started later) and taken by a waiting thread. Windows: a
// console control handler. One at a time.
#include <functional>
#include <memory>

namespace zelko::bridge {

class StopSignal {
 public:
  explicit StopSignal(std::function<void()> onFirst);
  // Stops waiting and gives the signals their earlier handling back.
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelko::bridge
