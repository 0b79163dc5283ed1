#pragma once
// The model bridge's part of the desktop panel: its three buttons over its status
// line. It switches the process's model bridge runtime on at start-up and off after
// the event loop has ended; every button's work runs in a task of its own and reports
// into the status line.
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "monitor/section.h"
#include "monitor/status_line.h"

class QLabel;
class QPushButton;
class QWidget;

namespace zelko::monitor {

class ModelBridgeSection : public Section {
 public:
  explicit ModelBridgeSection(const SectionContext& ctx);

  // The buttons and the status line, placed last before the panel's help text.
  QWidget* block() const { return block_; }
  // The help text's sentence about where the admin key is kept.
  QString adminKeyHelp() const;

  // The start-up enable.
  void start() override;
  // Stops the runtime (the event loop has ended), with enables still running cancelled
  // first, so that none of them builds a runtime after this.
  void stop() override;

  // The three buttons' actions; on the UI thread.
  void enableModelBridge();
  void disableModelBridge();
  void openCPAManager();
  void setModelBridgeStatus(const QString& text) { status_.set(text); }

  // The status line's label, for the UI thread.
  QLabel* status() const { return status_.label(); }

  // Enables each button only when its action can apply (a tooltip says why not), from
  // what this section's own actions last did. UI thread.
  void refreshAvailability();
  QPushButton* enableButton() const { return enableBtn_; }
  QPushButton* disableButton() const { return disableBtn_; }
  QPushButton* cpaButton() const { return cpaBtn_; }

 private:
  void setStatus(const std::string& text) { status_.set(QString::fromStdString(text)); }

  StatusLine status_;
  QWidget* block_;
  QPushButton* enableBtn_;
  QPushButton* disableBtn_;
  QPushButton* cpaBtn_;
  // Whether the last enable brought a runtime up and no disable has stopped it since.
  std::atomic<bool> on_{false};
  std::atomic<int> starting_{0};

  // Every enable runs under it; stop() cancels it.
  Context enables_;
  std::mutex mu_;
  std::condition_variable idle_;
  int runningEnables_ = 0;
};

}  // namespace zelko::monitor
