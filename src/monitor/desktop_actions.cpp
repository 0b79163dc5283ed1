// The desktop panel's actions: the account mode, the product's CLI, the server
// frontend and installer; and the host and model-bridge buttons, which say that
// those services are not part of this build yet.
#include <QLabel>
#include <QPushButton>

#include "controller/client_mode.h"
#include "monitor/gui_state.h"
#include "monitor/launchers.h"

namespace zelko::monitor {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void GuiState::setDesktopStatus(const QString& text) {
  QLabel* label = cliStatus;
  post([label, text] {
    if (label != nullptr) label->setText(text);
  });
}

void GuiState::refreshControllerMode() {
  auto ctx = Context::withTimeout(lifetime_, std::chrono::seconds(10));
  auto mode = seams.refreshMode(ctx);
  QLabel* modeValue = controllerModeValue;
  QLabel* frontendValue = serverFrontendValue;
  QPushButton* frontendBtn = serverFrontendBtn;
  if (!mode) {
    post([modeValue, frontendValue] {
      modeValue->setText("Not verified");
      frontendValue->setText("Unavailable");
    });
    return;
  }
  const std::string name = controller::userModeDisplayName(*mode);
  const auto frontend = controller::userModeServerFrontend(*mode);
  post([modeValue, frontendValue, frontendBtn, name, frontend] {
    modeValue->setText(qs(name));
    frontendValue->setText(frontend ? qs(*frontend) : QString());
    frontendBtn->setEnabled(frontend.has_value());
  });
}

std::optional<std::string> GuiState::installedCLI() const {
  auto path = lookPath("zelko", *seams.env);
  if (!path) return std::nullopt;
  return *path;
}

void GuiState::installCLI() {
  setDesktopStatus("Downloading and installing the ZELKO CLI…");
  tasks.start([this] {
    std::string output;
    Status outcome;
    if (auto npm = lookPath("npm", *seams.env); !npm) {
      outcome = std::unexpected(npm.error());
    } else {
      ProcessSpec spec;
      spec.program = *npm;
      spec.args = {"install", "-g", "@zelko/cli"};
      spec.stdoutMode = OutputMode::capture;
      spec.stderrMode = OutputMode::merge;
      auto run = seams.runner->run(lifetime_, spec);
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

void GuiState::openCLI() {
  const auto cli = installedCLI();
  if (!cli) {
    setDesktopStatus("Install the ZELKO CLI before opening it.");
    return;
  }
  LaunchContext lc{seams.runner, seams.env, seams.environment(), seams.os};
  if (auto opened = openTerminalWithEnv(lc, "ZELKO CLI", *cli, {}, {}); !opened) {
    setDesktopStatus(qs("Could not open the CLI: " + opened.error().message()));
  }
}

void GuiState::startCLISupervisorPairing() {
  const auto cli = installedCLI();
  if (!cli) {
    setDesktopStatus("Install the ZELKO CLI before pairing a controller.");
    return;
  }
  auto session = seams.loadSession();
  if (!session) {
    setDesktopStatus("Connect this desktop to ZELKO Controller by QR before pairing the CLI.");
    return;
  }
  LaunchContext lc{seams.runner, seams.env, seams.environment(), seams.os};
  // The token reaches the CLI only through its environment.
  const std::vector<std::string> extra = {"ZELKO_GATEWAY_URL=" + session->gateway, "ZELKO_TOKEN=" + session->token};
  if (auto opened = openTerminalWithEnv(lc, "ZELKO CLI", *cli, {"supervisor", "pair"}, extra); !opened) {
    setDesktopStatus(qs("Could not start controller pairing: " + opened.error().message()));
    return;
  }
  setDesktopStatus("Pairing terminal opened. Scan its one-time QR with ZELKO Controller.");
}

void GuiState::openServerFrontend() {
  tasks.start([this] {
    const auto current = controller::currentControllerMode();
    if (!current.verified) {
      setDesktopStatus("The Controller account has not been verified yet. Connect Controller by QR first.");
      return;
    }
    if (!seams.containerRunning()) {
      setDesktopStatus("DEVARIZARAR is not running yet.");
      return;
    }
    const auto frontend = controller::userModeServerFrontend(current.mode);
    if (!frontend) {
      setDesktopStatus("The verified Controller account has no DEVARIZARAR frontend mode.");
      return;
    }
    LaunchContext lc{seams.runner, seams.env, seams.environment(), seams.os};
    if (auto opened = openURL(lc, *frontend); !opened) {
      setDesktopStatus(qs("Could not open DEVARIZARAR: " + opened.error().message()));
    }
  });
}

void GuiState::openServerInstaller() {
  auto exe = seams.executablePath();
  if (!exe) {
    setDesktopStatus(qs("Could not find the client executable: " + exe.error().message()));
    return;
  }
  LaunchContext lc{seams.runner, seams.env, seams.environment(), seams.os};
  if (auto opened = openTerminalWithEnv(lc, "ZELKO CLI", exe->string(), {"install"}, {}); !opened) {
    setDesktopStatus(qs("Could not start the optional installer: " + opened.error().message()));
    return;
  }
  setDesktopStatus("Optional DEVARIZARAR installer opened in a terminal.");
}

void GuiState::setHostStatus(const QString& text) {
  QLabel* label = hostStatus;
  post([label, text] {
    if (label != nullptr) label->setText(text);
  });
}

void GuiState::setModelBridgeStatus(const QString& text) {
  QLabel* label = modelBridgeStatus;
  post([label, text] {
    if (label != nullptr) label->setText(text);
  });
}

void GuiState::pairControllerWithHost() { setHostStatus("Host control is not available in this build yet."); }
void GuiState::stopHostControl() { setHostStatus("Host control is not available in this build yet."); }
void GuiState::refreshHostBadges() { setHostStatus("Host badges are not available in this build yet."); }
void GuiState::enableModelBridge() { setModelBridgeStatus("The model bridge is not available in this build yet."); }
void GuiState::disableModelBridge() { setModelBridgeStatus("The model bridge is not available in this build yet."); }
void GuiState::openCPAManager() { setModelBridgeStatus("CPA Manager Plus is not available in this build yet."); }

}  // namespace zelko::monitor
