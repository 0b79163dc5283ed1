#pragma once
// The monitor's wiring: it makes the window and its sections, places the sections'
// widgets, connects the tray to their actions, starts them before the event loop and
// stops them after it. Each section owns its widgets, its lock and its status line.
//
// To add a section: write a class derived from Section (see section.h) and add it to
// sections_ below, in start order; place its widgets where the window shows them.
#include <QIcon>
#include <QString>
#include <memory>
#include <vector>

#include "common/context.h"
#include "monitor/controller_login_view.h"
#include "monitor/desktop_panel.h"
#include "monitor/health_panel.h"
#include "monitor/host_control_section.h"
#include "monitor/main_window.h"
#include "monitor/model_bridge_section.h"
#include "monitor/seams.h"
#include "monitor/section.h"
#include "monitor/task_group.h"
#include "monitor/tray.h"

class QObject;

namespace zelko::monitor {

class GuiState {
 public:
  // Builds the window ("ZELKO Client", 760 x 760, fixed) with every section and, where
  // the desktop has a tray, the tray icon and menu. Starts nothing.
  GuiState(MonitorSeams seams, const QIcon& icon);
  // Stops the sections, cancels long work and waits for every background task.
  ~GuiState();
  GuiState(const GuiState&) = delete;
  GuiState& operator=(const GuiState&) = delete;

  // Each section's start-up work, in order: the Controller login, the account-mode
  // lookup, the first health probe and the probing loop.
  void start();
  // After the event loop: each section's stop() in reverse order, then the lifetime
  // context is cancelled. Later calls do nothing.
  void stop();

  // A desktop notification: through the seam when set, else from the tray icon.
  void notify(const QString& title, const QString& content);

  MainWindow* window() const { return window_.get(); }
  HealthPanel& health() { return health_; }
  DesktopPanel& desktop() { return desktop_; }
  ControllerLoginView& login() { return login_; }
  HostControlSection& host() { return host_; }
  ModelBridgeSection& bridge() { return bridge_; }
  // nullptr where the desktop has no tray.
  Tray* tray() const { return tray_.get(); }
  TaskGroup& tasks() { return tasks_; }
  // Cancelled by stop(): every long task and child process of the monitor runs under it.
  const Context& lifetime() const { return lifetime_; }

 private:
  MonitorSeams seams_;
  std::unique_ptr<QObject> ui_;
  std::unique_ptr<MainWindow> window_;
  Context lifetime_ = Context::withCancel(Context::background());
  TaskGroup tasks_;
  SectionContext ctx_;

  HealthPanel health_;
  ControllerLoginView login_;
  HostControlSection host_;
  ModelBridgeSection bridge_;
  DesktopPanel desktop_;
  std::unique_ptr<Tray> tray_;

  // In start order; stopped in reverse.
  std::vector<Section*> sections_;
  bool stopped_ = false;
};

}  // namespace zelko::monitor
