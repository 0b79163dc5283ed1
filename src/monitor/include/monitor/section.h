#pragma once
// The shape every part of the window has.
//
// A section is one part of the window: the health panel, the desktop panel, the
// Controller login view, host control, the model bridge. It creates its widgets in its
// constructor and keeps them; it guards with a lock of its own whatever its background
// tasks share with the UI thread; its actions report into its own status line; and a
// background task changes one of its widgets only through ctx.post. GuiState creates
// the sections, places their widgets in the window, and calls start() once before the
// event loop runs and stop() once after it has ended.
#include <functional>
#include <utility>

#include "common/context.h"
#include "monitor/seams.h"
#include "monitor/task_group.h"
#include "monitor/ui_thread.h"

class QObject;
class QWidget;

namespace zelko::monitor {

// What the monitor hands every section. Everything here outlives the sections.
struct SectionContext {
  const MonitorSeams& seams;
  // Background work; joined before any section is destroyed.
  TaskGroup& tasks;
  // Cancelled when the monitor ends (after every section's stop()), so that long work
  // started by a button stops instead of keeping the program from exiting.
  const Context& lifetime;
  // The receiver of posted functions. It is destroyed before the widgets, so a
  // function posted late is dropped instead of running against a half-destroyed window.
  QObject* ui;
  // The main window: the parent of dialogs.
  QWidget* window;

  // Runs fn on the UI thread without waiting.
  void post(std::function<void()> fn) const { postToUi(ui, std::move(fn)); }
};

class Section {
 public:
  explicit Section(const SectionContext& ctx) : ctx_(ctx) {}
  virtual ~Section() = default;
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  // Once, on the launching thread, after the whole window is built and before the
  // event loop runs: the section's start-up work (begin a login, start a loop).
  virtual void start() {}
  // Once, after the event loop has ended and before the background tasks are joined:
  // whatever the section started must end soon after this returns. The lifetime
  // context is still live here, so a section may still say goodbye to a server.
  virtual void stop() {}

 protected:
  SectionContext ctx_;
};

}  // namespace zelko::monitor
