#include "monitor/gui_state.h"

#include <QObject>

namespace zelko::monitor {

GuiState::GuiState(MonitorSeams seams, const QIcon& icon)
    : seams_(std::move(seams)),
      ui_(std::make_unique<QObject>()),
      window_(std::make_unique<MainWindow>(seams_.trayAvailable,
                                           [this](const QString& title, const QString& content) {
                                             notify(title, content);
                                           })),
      ctx_{seams_, tasks_, lifetime_, ui_.get(), window_.get()},
      health_(ctx_),
      login_(ctx_, [this] { desktop_.refreshControllerMode(); }),
      host_(ctx_),
      bridge_(ctx_),
      desktop_(ctx_, login_, host_, bridge_),
      sections_{&login_, &desktop_, &health_, &host_, &bridge_} {
  desktop_.setServerLinks([this] { return health_.lastProbe().status; },
                          [this](const QString& text, bool failure) { health_.reportServerAction(text, failure); });
  window_->setWindowIcon(icon);
  window_->setContent(desktop_.widget(), health_.widget(), health_.logsButton(), health_.serverButton());
  if (seams_.trayAvailable) {
    tray_ = std::make_unique<Tray>(ctx_, icon,
                                   Tray::Actions{
                                       .openClient = [this] { window_->openClient(); },
                                       .connectController = [this] { login_.beginControllerLogin(); },
                                       .pairHost = [this] { host_.pairControllerWithHost(); },
                                       .pairCLI = [this] { desktop_.startCLISupervisorPairing(); },
                                       .openCLI = [this] { desktop_.openCLI(); },
                                       .seeLogs = [this] { health_.openExternalLogs(); },
                                   });
  }
}

GuiState::~GuiState() {
  stop();
  tasks_.wait();
  // Nothing posted from here on runs: the widgets go next.
  ui_.reset();
  tray_.reset();
  window_.reset();
}

void GuiState::start() {
  for (auto* section : sections_) section->start();
}

void GuiState::stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) (*it)->stop();
  lifetime_.cancel();
}

void GuiState::notify(const QString& title, const QString& content) {
  if (seams_.notify) {
    seams_.notify(title, content);
  } else if (tray_) {
    tray_->showMessage(title, content);
  }
}

}  // namespace zelko::monitor

#if defined(__SANITIZE_THREAD__)
// Thread-sanitizer builds of programs that link the monitor. The distribution's Qt is
// not built with TSan: its hand-offs between threads (the event queue behind queued
// calls, its thread pool) use synchronisation TSan cannot see, so the memory work it
// does through intercepted calls (new/delete, memcpy) shows up as races. This drops
// only accesses made from such uninstrumented libraries; our own code is still
// checked. TSAN_OPTIONS from the environment still applies on top. It sits here, in
// the file every monitor program links, because the linker would leave a file of its
// own out of the archive.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
// A function posted to the UI thread is moved into Qt's slot object by the posting
// thread and called from it by the UI thread; both sides are template code compiled
// into our program, but the hand-off between them is Qt's event-queue lock, which TSan
// does not see (postToUi marks the hand-off of what it posts; the slot object is built
// inside Qt's call). Only reports whose one side is that construction are dropped, so a
// race between a UI-thread slot and a background thread is still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:QtPrivate::QFunctorSlotObject<*>::QFunctorSlotObject\n";
}
#endif
