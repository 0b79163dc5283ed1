#pragma once
// Turns the first interrupt or terminate signal into one call on the UI thread.
// Later signals are absorbed while the watcher lives; the previous handlers come
// back when it is destroyed. One watcher at a time.
#include <QObject>
#include <atomic>
#include <functional>

class QSocketNotifier;

namespace zelko::monitor {

class SignalWatcher : public QObject {
 public:
  explicit SignalWatcher(std::function<void()> onFirstSignal, QObject* parent = nullptr);
  ~SignalWatcher() override;
  bool installed() const { return installed_; }

 private:
  void drain();

  std::function<void()> onFirst_;
  bool fired_ = false;
  bool installed_ = false;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zelko::monitor
