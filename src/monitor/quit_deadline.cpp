#include "monitor/quit_deadline.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelko::monitor {

#if !defined(_WIN32)
namespace {

int gArmPipe[2] = {-1, -1};

}  // namespace

void QuitDeadline::install(const Context& lifetime) {
  static std::once_flag once;
  std::call_once(once, [&lifetime] {
    if (::pipe(gArmPipe) != 0) return;
    for (int fd : gArmPipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(gArmPipe[1], F_SETFL, ::fcntl(gArmPipe[1], F_GETFL) | O_NONBLOCK);
    // Detached: it must never hold up the exit it is there to guarantee.
    std::thread([lifetime] {
      char byte;
      while (::read(gArmPipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      std::this_thread::sleep_for(kCancelAfter);
      lifetime.cancel();
      std::this_thread::sleep_for(kExitAfter - kCancelAfter);
      std::_Exit(0);
    }).detach();
  });
}

void QuitDeadline::arm() noexcept {
  if (gArmPipe[1] < 0) return;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(gArmPipe[1], &byte, 1);
  errno = saved;
}

#else

// Windows: no signals reach a GUI program; the same countdown after the event loop.
namespace {
std::mutex gMu;
bool gArmed = false;
Context gLifetime = Context::background();
bool gInstalled = false;
}  // namespace

void QuitDeadline::install(const Context& lifetime) {
  std::lock_guard lock(gMu);
  gLifetime = lifetime;
  gInstalled = true;
}

void QuitDeadline::arm() noexcept {
  std::lock_guard lock(gMu);
  if (!gInstalled || gArmed) return;
  gArmed = true;
  std::thread([lifetime = gLifetime] {
    std::this_thread::sleep_for(kCancelAfter);
    lifetime.cancel();
    std::this_thread::sleep_for(kExitAfter - kCancelAfter);
    std::_Exit(0);
  }).detach();
}

#endif

}  // namespace zelko::monitor
