// Showing probe results, the probing loop, and the server's stop and start.
#include <QLabel>
#include <QPushButton>

#include <fmt/format.h>

#include "monitor/canvas.h"
#include "monitor/gui_state.h"
#include "monitor/health_dot.h"
#include "monitor/launchers.h"

namespace zelko::monitor {

void GuiState::refreshHealthStatus() {
  auto probe = probeServerHealth();
  updateHealthStatus(probe.status, probe.detail);
}

void GuiState::updateHealthStatus(ServerHealthStatus status, const std::string& detail) {
  ServerHealthStatus previous;
  HealthDot* dot;
  QLabel* title;
  QLabel* message;
  QPushButton* button;
  {
    std::lock_guard lock(healthMu);
    previous = healthStatus;
    healthStatus = status;
    healthDetail = detail;
    dot = healthDot;
    title = healthTitle;
    message = healthMessage;
    button = serverBtn;
  }
  post([this, status, previous, detail, dot, title, message, button] {
    if (dot != nullptr) {
      dot->setStatus(status);
      dot->refresh();
    }
    if (title != nullptr) {
      title->setText(QString::fromStdString(label(status)).toUpper());
      setTextColour(title, color(status));
    }
    if (message != nullptr) message->setText(QString::fromStdString(detail));
    // Only entering and leaving Stopped changes what the button does.
    if (button != nullptr && status != previous) {
      if (status == ServerHealthStatus::Stopped) {
        setServerButtonStopped(true);
      } else if (previous == ServerHealthStatus::Stopped) {
        setServerButtonStopped(false);
      }
    }
  });
}

void GuiState::setServerButtonStopped(bool stopped) {
  serverBtnRestarts_ = stopped;
  serverBtn->setText(stopped ? "Restart Server" : "Stop Server");
  serverBtn->update();
}

void GuiState::refreshFailoverStatus() {
  const std::string text = probeFailoverStatus();
  QLabel* value;
  {
    std::lock_guard lock(failoverMu);
    value = failoverValue;
  }
  if (value == nullptr) return;
  post([value, text] { value->setText(QString::fromStdString(text)); });
}

void GuiState::monitorHealth() {
  using Clock = std::chrono::steady_clock;
  // Like a ticker: a tick that comes due while a probe runs waits (one at most), and
  // the rest are dropped.
  auto advance = [](Clock::time_point due, std::chrono::milliseconds every) {
    due += every;
    const auto now = Clock::now();
    return due < now ? now : due;
  };
  auto nextHealth = Clock::now() + seams.healthInterval;
  auto nextFailover = Clock::now() + seams.failoverInterval;
  refreshFailoverStatus();
  for (;;) {
    if (quit.waitUntil(std::min(nextHealth, nextFailover))) return;
    const auto now = Clock::now();
    if (now >= nextHealth) {
      refreshHealthStatus();
      nextHealth = advance(nextHealth, seams.healthInterval);
    } else if (now >= nextFailover) {
      refreshFailoverStatus();
      nextFailover = advance(nextFailover, seams.failoverInterval);
    }
  }
}

void GuiState::runServerCommand(const char* verb, const char* okText, const char* failText) {
  tasks.start([this, verb, okText, failText] {
    auto result = seams.docker({verb, "devarizarar"});
    if (seams.console == nullptr) return;
    if (result) {
      seams.console->okLine(okText);
    } else {
      seams.console->warnLine(fmt::format("{}: {}", failText, result.error().message()));
    }
  });
}

void GuiState::stopServer() { runServerCommand("stop", "Container stopped via GUI", "stop via GUI failed"); }

void GuiState::restartServer() {
  runServerCommand("start", "Container restarted via GUI", "restart via GUI failed");
}

void GuiState::openExternalLogs() {
  // A window that follows the log until the user closes it; a failure to open one
  // is not reported.
  LaunchContext lc{seams.runner, seams.env, seams.environment(), seams.os};
  std::string docker = "docker";
  if (seams.os != OsFamily::windows) {
    if (auto path = lookPath("docker", *seams.env)) docker = *path;
  }
  const std::string title = seams.os == OsFamily::windows ? "" : "DEVARIZARAR logs";
  (void)openTerminalWithEnv(lc, title, docker, {"logs", "-f", "devarizarar"}, {});
}

}  // namespace zelko::monitor
