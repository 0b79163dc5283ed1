#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <thread>

#include "bridge_runtime/stop_signal.h"

namespace zelko::bridge {

struct StopSignal::Impl {
  sigset_t set{};
  sigset_t oldMask{};
  std::atomic<bool> done{false};
  std::thread waiter;
};

StopSignal::StopSignal(std::function<void()> onFirst) : impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGINT);
  sigaddset(&impl_->set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->oldMask);
  impl_->waiter = std::thread([impl = impl_.get(), onFirst = std::move(onFirst)] {
    // Woken every quarter second to notice the end of the command.
    const timespec tick{0, 250'000'000};
    while (!impl->done.load()) {
      const int sig = sigtimedwait(&impl->set, nullptr, &tick);
      if (sig == SIGINT || sig == SIGTERM) {
        // Default actions back for the next one, taken by this thread from now on.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &impl->set, nullptr);
        if (onFirst) onFirst();
        // Stays until the command ends, as the one thread that takes the next signal.
        while (!impl->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
      }
    }
  });
}

StopSignal::~StopSignal() {
  impl_->done.store(true);
  impl_->waiter.join();
  pthread_sigmask(SIG_SETMASK, &impl_->oldMask, nullptr);
}

}  // namespace zelko::bridge
