#pragma once
// The health panel: the container's status card, the node metrics and the fixed
// endpoints; the footer's "See Server Logs" and stop/restart button; and the probing
// loop that keeps the card and the ROOT FAILOVER tile current.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <QString>

#include "monitor/health_probe.h"
#include "monitor/health_status.h"
#include "monitor/quit_channel.h"
#include "monitor/section.h"

class QLabel;
class QPushButton;
class QWidget;

namespace zelko::monitor {

class HealthDot;

class HealthPanel : public Section {
 public:
  explicit HealthPanel(const SectionContext& ctx);

  // The panel for the window's centre, and the two buttons of the footer.
  QWidget* widget() const { return panel_; }
  QPushButton* logsButton() const { return logsBtn_; }
  QPushButton* serverButton() const { return serverBtn_; }

  // Runs the first probe on the calling thread (so the window never opens on a stale
  // state), then the probing loop as a task.
  void start() override;
  // Ends the probing loop.
  void stop() override;

  // Probe and show the result.
  void refreshHealthStatus();
  // Records the result and posts the display change; only entering and leaving
  // Stopped changes the footer button.
  void updateHealthStatus(ServerHealthStatus status, const std::string& detail);
  void refreshFailoverStatus();
  // Probes until stop(): health every healthInterval, failover every failoverInterval.
  void monitorHealth();

  // Start a task that stops or starts the container and reports on the console; a
  // failure is also shown in the card (actionStatus), cleared by the next success.
  void stopServer();
  void restartServer();
  // A terminal window that follows the container's log; a failure is not reported.
  void openExternalLogs();
  // A line about the server's own actions under the card (a failure in the failure
  // colour); an empty text hides it. Any thread.
  void reportServerAction(const QString& text, bool failure);

  // A probe that has said Starting for the whole start-up allowance (since the first
  // such probe) is turned into Unhealthy; any other status starts the count anew.
  HealthProbe judgeStartup(HealthProbe probe, std::chrono::steady_clock::time_point now);

  // The last recorded result (at first Unknown, "Waiting for the first health probe.").
  HealthProbe lastProbe() const;

  // The widgets, for the UI thread.
  HealthDot* dot() const { return dot_; }
  QLabel* title() const { return title_; }
  QLabel* message() const { return message_; }
  QLabel* failoverValue() const { return failoverValue_; }
  QLabel* actionStatus() const { return actionStatus_; }

 private:
  void setServerButtonStopped(bool stopped);
  void runServerCommand(const char* verb, const char* okText, const char* failText, const char* windowFailText);

  // Made in the constructor and never replaced, so tasks read them without a lock.
  QWidget* panel_;
  HealthDot* dot_;
  QLabel* title_;
  QLabel* message_;
  QLabel* failoverValue_;
  QLabel* actionStatus_;
  QPushButton* logsBtn_;
  QPushButton* serverBtn_;
  bool serverBtnRestarts_ = false;  // UI thread only

  // Makes the swap of the last result and the reading of the previous one one step.
  mutable std::mutex mu_;
  HealthProbe last_{ServerHealthStatus::Unknown, "Waiting for the first health probe."};
  std::optional<std::chrono::steady_clock::time_point> startingSince_;

  QuitChannel quit_;
};

}  // namespace zelko::monitor
