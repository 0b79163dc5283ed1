// The desktop panel's actions: the account mode, the product's CLI, the server
// frontend and installer.
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "common/text.h"
#include "controller/client_mode.h"
#include "monitor/desktop_panel.h"
#include "monitor/terminal_and_browser.h"

namespace zelko::monitor {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

LaunchContext launchContext(const MonitorSeams& seams) {
  return {seams.runner, seams.env, seams.environment(), seams.os};
}

}  // namespace

std::string compactCommandError(const std::string& output, const Error& error) {
  const std::string trimmed(trimSpace(output));
  if (trimmed.empty()) return error.message();
  const auto nl = trimmed.rfind('\n');
  std::string last = nl == std::string::npos ? trimmed : trimmed.substr(nl + 1);
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

void DesktopPanel::start() {
  ctx_.tasks.start([this] { refreshControllerMode(); });
  availability_->start();
}

void DesktopPanel::refreshControllerMode() {
  auto ctx = Context::withTimeout(ctx_.lifetime, std::chrono::seconds(10));
  auto mode = ctx_.seams.refreshMode(ctx);
  QLabel* modeValue = modeValue_;
  QLabel* frontendValue = frontendValue_;
  QPushButton* frontendBtn = frontendBtn_;
  if (!mode) {
    ctx_.post([modeValue, frontendValue] {
      modeValue->setText("Not verified");
      frontendValue->setText("Unavailable");
    });
    return;
  }
  const std::string name = controller::userModeDisplayName(*mode);
  const auto frontend = controller::userModeServerFrontend(*mode);
  ctx_.post([this, modeValue, frontendValue, frontendBtn, name, frontend] {
    modeValue->setText(qs(name));
    frontendValue->setText(frontend ? qs(*frontend) : QString());
    frontendAvailable_ = frontend.has_value();
    frontendBtn->setEnabled(frontendAvailable_);
  });
}

std::optional<std::string> DesktopPanel::installedCLI() const {
  auto path = lookPath("zelko", *ctx_.seams.env);
  if (!path) return std::nullopt;
  return *path;
}

void DesktopPanel::installCLI() {
  setDesktopStatus("Downloading and installing the ZELKO CLI…");
  ctx_.tasks.start([this] {
    std::string output;
    Status outcome;
    if (auto npm = lookPath("npm", *ctx_.seams.env); !npm) {
      outcome = std::unexpected(npm.error());
    } else {
      ProcessSpec spec;
      spec.program = *npm;
      spec.args = {"install", "-g", "@zelko/cli"};
      spec.stdoutMode = OutputMode::capture;
      spec.stderrMode = OutputMode::merge;
      auto run = ctx_.seams.runner->run(ctx_.lifetime, spec);
      if (!run) {
        outcome = std::unexpected(run.error());
      } else {
        output = run->out;
        outcome = run->status();
      }
    }
    if (!outcome) {
      setDesktopStatus(qs("CLI installation failed: " + compactCommandError(output, outcome.error())));
      return;
    }
    const auto cli = installedCLI();
    setDesktopStatus(cli ? qs("CLI ready: " + *cli) : QString("CLI not installed"));
  });
}

void DesktopPanel::openCLI() {
  const auto cli = installedCLI();
  if (!cli) {
    setDesktopStatus("Install the ZELKO CLI before opening it.");
    return;
  }
  LaunchContext lc = launchContext(ctx_.seams);
  if (auto opened = openTerminalWithEnv(lc, "ZELKO CLI", *cli, {}, {}); !opened) {
    setDesktopStatus(qs("Could not open the CLI: " + opened.error().message()));
  }
}

void DesktopPanel::startCLISupervisorPairing() {
  const auto cli = installedCLI();
  if (!cli) {
    setDesktopStatus("Install the ZELKO CLI before pairing a controller.");
    return;
  }
  auto session = ctx_.seams.loadSession();
  if (!session) {
    setDesktopStatus("Connect this desktop to ZELKO Controller by QR before pairing the CLI.");
    return;
  }
  LaunchContext lc = launchContext(ctx_.seams);
  // The token reaches the CLI only through its environment.
  const std::vector<std::string> extra = {"ZELKO_GATEWAY_URL=" + session->gateway, "ZELKO_TOKEN=" + session->token};
  if (auto opened = openTerminalWithEnv(lc, "ZELKO CLI", *cli, {"supervisor", "pair"}, extra); !opened) {
    setDesktopStatus(qs("Could not start controller pairing: " + opened.error().message()));
    return;
  }
  setDesktopStatus("Pairing terminal opened. Scan its one-time QR with ZELKO Controller.");
}

void DesktopPanel::openServerFrontend() {
  ctx_.tasks.start([this] {
    const auto current = controller::currentControllerMode();
    if (!current.verified) {
      setDesktopStatus("The Controller account has not been verified yet. Connect Controller by QR first.");
      return;
    }
    if (!ctx_.seams.containerRunning(Context::withTimeout(ctx_.lifetime, kContainerCheckTimeout))) {
      setDesktopStatus("DEVARIZARAR is not running yet.");
      return;
    }
    const auto frontend = controller::userModeServerFrontend(current.mode);
    if (!frontend) {
      setDesktopStatus("The verified Controller account has no DEVARIZARAR frontend mode.");
      return;
    }
    LaunchContext lc = launchContext(ctx_.seams);
    if (auto opened = openURL(lc, *frontend); !opened) {
      setDesktopStatus(qs("Could not open DEVARIZARAR: " + opened.error().message()));
    }
  });
}

void DesktopPanel::openServerInstaller() {
  // The installer's lines belong to the server's card, not to the CLI's status.
  const auto report = [this](const QString& text, bool failure) {
    if (reportServer_) {
      reportServer_(text, failure);
    } else {
      setDesktopStatus(text);
    }
  };
  auto exe = ctx_.seams.executablePath();
  if (!exe) {
    report(qs("Could not find the client executable: " + exe.error().message()), true);
    return;
  }
  LaunchContext lc = launchContext(ctx_.seams);
  if (auto opened = openTerminalWithEnv(lc, "ZELKO CLI", exe->string(), {"install"}, {}); !opened) {
    report(qs("Could not start the optional installer: " + opened.error().message()), true);
    return;
  }
  report("Optional DEVARIZARAR installer opened in a terminal.", false);
}

}  // namespace zelko::monitor
