#include "monitor/signal_watcher.h"

#include "monitor/quit_deadline.h"

#include <QSocketNotifier>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelko::monitor {

#if !defined(_WIN32)
namespace {

int gPipe[2] = {-1, -1};
struct sigaction gOldInt;
struct sigaction gOldTerm;

// Only async-signal-safe work here: one byte into the pipe (dropped when it is full,
// which still leaves the watcher with something to read).
// The countdown starts here too: the UI thread that would read the pipe may be busy.
void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(gPipe[1], &byte, 1);
  errno = saved;
  QuitDeadline::arm();
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void()> onFirstSignal, QObject* parent)
    : QObject(parent), onFirst_(std::move(onFirstSignal)) {
  if (gPipe[0] != -1 || ::pipe(gPipe) != 0) return;
  for (int fd : gPipe) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &gOldInt);
  ::sigaction(SIGTERM, &sa, &gOldTerm);
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
  installed_ = true;
}

SignalWatcher::~SignalWatcher() {
  if (!installed_) return;
  ::sigaction(SIGINT, &gOldInt, nullptr);
  ::sigaction(SIGTERM, &gOldTerm, nullptr);
  delete notifier_;
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

void SignalWatcher::drain() {
  char buf[64];
  while (::read(gPipe[0], buf, sizeof buf) > 0) {
  }
  if (fired_) return;
  fired_ = true;
  if (onFirst_) onFirst_();
}

#else

// Windows: console control events are not delivered to a GUI-subsystem program; the
// tray's "Quit Monitor" ends it.
SignalWatcher::SignalWatcher(std::function<void()> onFirstSignal, QObject* parent)
    : QObject(parent), onFirst_(std::move(onFirstSignal)) {}
SignalWatcher::~SignalWatcher() = default;
void SignalWatcher::drain() {}

#endif

}  // namespace zelko::monitor
