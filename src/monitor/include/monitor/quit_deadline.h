#pragma once
// The first quit always ends the process. Once armed (by a termination signal, or
// when the event loop has ended for any reason), a watcher thread gives the normal
// way out kCancelAfter to finish; then it cancels the monitor's lifetime context, which
// kills every child still running under it together with its process group; and at
// kExitAfter it ends the process with status 0, whatever the other threads are doing
// (a task stuck in a call that ignores its context, a UI thread busy with a huge text).
#include <chrono>

#include "common/context.h"

namespace zelko::monitor {

class QuitDeadline {
 public:
  static constexpr std::chrono::milliseconds kCancelAfter{1500};
  static constexpr std::chrono::milliseconds kExitAfter{2500};

  // Starts the watcher thread (once per process); lifetime is cancelled when it fires.
  static void install(const Context& lifetime);
  // Starts the countdown; later calls do nothing. Async-signal-safe (one write to a
  // pipe), so the signal handler calls it directly.
  static void arm() noexcept;
};

}  // namespace zelko::monitor
