#pragma once
// One monitor per user session. The first monitor listens for later launches (a local
// socket of the session; on Windows, named kernel objects of the session); a second
// launch asks it to bring its window forward and ends, instead of opening a second window
// and a second model bridge on top of the first.
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "common/env.h"

namespace zelko::monitor {

// The session's socket, named after the user's configuration folder: in
// XDG_RUNTIME_DIR when the session has one (a folder only the user can enter), else a
// name that holds the user's id (in the system's temporary folder; on Windows the names
// of the session's kernel objects).
QString monitorSocketName(const Env& env);

// Asks the monitor listening at name to come forward; true when it said it did within
// limit. Never waits longer than limit.
bool askRunningMonitor(const QString& name, std::chrono::milliseconds limit);

class SingleInstance {
 public:
  // Takes the session's lock and listens at name, replacing a socket left by a monitor
  // that was killed. nullptr when another monitor holds the lock (it has then been
  // asked, for up to limit, to come forward).
  static std::unique_ptr<SingleInstance> claim(const QString& name, std::chrono::milliseconds limit);
  ~SingleInstance();

  // What a later launch asks for: run on the UI thread.
  void onRaise(std::function<void()> raise) { raise_ = std::move(raise); }

 private:
  struct Impl;  // what holds the claim: one form per system
  SingleInstance();
  std::unique_ptr<Impl> impl_;
  std::function<void()> raise_;
};

}  // namespace zelko::monitor
