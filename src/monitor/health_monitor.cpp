// The health panel at work: showing probe results, the probing loop, and the
// container's stop, start and log window.
#include <QLabel>
#include <QPushButton>

#include <fmt/format.h>

#include "monitor/button_gate.h"
#include "monitor/canvas.h"
#include "monitor/health_dot.h"
#include "monitor/health_panel.h"
#include "monitor/log_view.h"
#include "common/text.h"
#include "monitor/terminal_and_browser.h"
#include "monitor/theme.h"

namespace zelko::monitor {

void HealthPanel::start() {
  refreshHealthStatus();
  ctx_.tasks.start([this] { monitorHealth(); });
}

void HealthPanel::stop() { quit_.close(); }

HealthProbe HealthPanel::lastProbe() const {
  std::lock_guard lock(mu_);
  return last_;
}

void HealthPanel::refreshHealthStatus() {
  auto probe = judgeStartup(probeServerHealth(ctx_.seams, ctx_.lifetime), std::chrono::steady_clock::now());
  updateHealthStatus(probe.status, probe.detail);
}

HealthProbe HealthPanel::judgeStartup(HealthProbe probe, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  if (probe.status != ServerHealthStatus::Starting) {
    startingSince_.reset();
    return probe;
  }
  if (!startingSince_) startingSince_ = now;
  const auto allowance = ctx_.seams.startupAllowance;
  if (now - *startingSince_ < allowance) return probe;
  // A server that never gets through its start is broken, not slow.
  return {ServerHealthStatus::Unhealthy,
          fmt::format("The server has not become healthy within {} of starting. {} Its log may say why: See Server "
                      "Logs.",
                      formatDuration(allowance), probe.detail)};
}

void HealthPanel::updateHealthStatus(ServerHealthStatus status, const std::string& detail) {
  ServerHealthStatus previous;
  {
    std::lock_guard lock(mu_);
    previous = last_.status;
    last_ = {status, detail};
  }
  ctx_.post([this, status, previous, detail] {
    dot_->setStatus(status);
    dot_->refresh();
    title_->setText(QString::fromStdString(label(status)).toUpper());
    setTextColour(title_, textColor(status, palette::statusCard()));
    message_->setText(shownText(detail));
    // Only entering and leaving Stopped changes what the button does; without an
    // engine the container is not running either, so the button offers the restart.
    const auto down = [](ServerHealthStatus st) {
      return st == ServerHealthStatus::Stopped || st == ServerHealthStatus::EngineUnreachable;
    };
    // Without an engine there is no container to stop or start and no log to show.
    const QString noEngine = status == ServerHealthStatus::EngineUnreachable
                                 ? QString("Docker is not reachable: start Docker first (see the card above).")
                                 : QString();
    gateButton(serverBtn_, noEngine);
    gateButton(logsBtn_, noEngine);
    if (status != previous) {
      if (down(status) && !down(previous)) {
        setServerButtonStopped(true);
      } else if (!down(status) && down(previous)) {
        setServerButtonStopped(false);
      }
    }
  });
}

void HealthPanel::reportServerAction(const QString& text, bool failure) {
  QLabel* status = actionStatus_;
  ctx_.post([status, text, failure] {
    setTextColour(status, failure ? color(ServerHealthStatus::Unhealthy) : palette::text());
    status->setText(shownText(text));
    status->setVisible(!text.isEmpty());
  });
}

void HealthPanel::setServerButtonStopped(bool stopped) {
  serverBtnRestarts_ = stopped;
  serverBtn_->setText(stopped ? "Restart Server" : "Stop Server");
  serverBtn_->update();
}

void HealthPanel::refreshFailoverStatus() {
  const std::string text = probeFailoverStatus(ctx_.seams, ctx_.lifetime);
  QLabel* value = failoverValue_;
  ctx_.post([value, text = failoverDisplayText(text)] { value->setText(shownText(text, kTileTextLimit)); });
}

void HealthPanel::monitorHealth() {
  using Clock = std::chrono::steady_clock;
  const auto& seams = ctx_.seams;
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
    if (quit_.waitUntil(std::min(nextHealth, nextFailover))) return;
    const auto now = Clock::now();
    const bool healthDue = now >= nextHealth;
    const bool failoverDue = now >= nextFailover;
    // When both are due, the one that has waited longer goes first. A health probe
    // that overruns its interval (a hung server) is due again the moment it ends, so
    // always preferring it would never refresh the failover tile.
    if (healthDue && (!failoverDue || nextHealth <= nextFailover)) {
      refreshHealthStatus();
      nextHealth = advance(nextHealth, seams.healthInterval);
    } else if (failoverDue) {
      refreshFailoverStatus();
      nextFailover = advance(nextFailover, seams.failoverInterval);
    }
  }
}

void HealthPanel::runServerCommand(const char* verb, const char* okText, const char* failText,
                                   const char* windowFailText) {
  ctx_.tasks.start([this, verb, okText, failText, windowFailText] {
    auto result = ctx_.seams.docker(Context::withTimeout(ctx_.lifetime, kDockerCommandTimeout), {verb, "devarizarar"});
    // The window says what happened, not only a console the user may never see.
    std::string shown;
    if (!result) shown = fmt::format("{} — {}", windowFailText, result.error().message());
    reportServerAction(QString::fromStdString(shown), true);
    if (ctx_.seams.console == nullptr) return;
    if (result) {
      ctx_.seams.console->okLine(okText);
    } else {
      ctx_.seams.console->warnLine(fmt::format("{}: {}", failText, result.error().message()));
    }
  });
}

void HealthPanel::stopServer() {
  runServerCommand("stop", "Container stopped via GUI", "stop via GUI failed", "Could not stop the server");
}

void HealthPanel::restartServer() {
  runServerCommand("start", "Container restarted via GUI", "restart via GUI failed", "Could not restart the server");
}

void HealthPanel::openExternalLogs() {
  // A terminal window that follows the log until the user closes it.
  const auto& seams = ctx_.seams;
  LaunchContext lc{seams.runner, seams.env, seams.environment(), seams.os};
  std::string docker = "docker";
  if (seams.os != OsFamily::windows) {
    if (auto path = lookPath("docker", *seams.env)) docker = *path;
  }
  const std::string title = seams.os == OsFamily::windows ? "" : "DEVARIZARAR logs";
  if (openTerminalWithEnv(lc, title, docker, {"logs", "-f", "devarizarar"}, {})) return;
  // No terminal program to open (a minimal desktop): the log is followed in a window
  // of the monitor itself, from its last lines on.
  showLogView(ctx_.window, QString::fromStdString(docker),
              {"logs", "--follow", "--tail", QString::number(kLogViewTail), "devarizarar"});
}

}  // namespace zelko::monitor
