#pragma once
// Time as a seam: code that polls or waits takes a Clock so tests can run the
// waits instantly and check what was waited for.
#include <chrono>

namespace zelko {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep(Duration d) = 0;
};

// The steady clock and a real sleep.
Clock& systemClock();

// A clock that only moves when slept on or advanced; sleeping returns at once.
class ManualClock final : public Clock {
 public:
  TimePoint now() override { return now_; }
  void sleep(Duration d) override { now_ += d; }
  void advance(Duration d) { now_ += d; }

 private:
  TimePoint now_{};
};

}  // namespace zelko
