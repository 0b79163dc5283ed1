// The desktop panel: account mode, CLI status, Controller QR, host control, model
// bridge, and their buttons.
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "monitor/canvas.h"
#include "monitor/gui_state.h"
#include "monitor/theme.h"

namespace zelko::monitor {

namespace {

QPushButton* button(const char* text, std::function<void()> action) {
  auto* b = new QPushButton(text);
  QObject::connect(b, &QPushButton::clicked, std::move(action));
  return b;
}

QWidget* centring(QWidget* parent = nullptr) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setAlignment(Qt::AlignCenter);
  return box;
}

constexpr const char* kHelp =
    "First scan the desktop QR with ZELKO Controller to connect this client. Pair Host only when you want the "
    "Controller to use this operating system; every remote input or interrupt is confirmed locally. Badges are "
    "loaded from the same gateway and synchronized to the host DVE. The model bridge and CPA Manager Plus are "
    "Supervisor-local tooling: the Controller never reaches either directly, and neither ever touches a PTY. CPA "
    "Manager Plus's one-time admin key appears in the status line above once it's ready — copy it in to log in.";

}  // namespace

QWidget* GuiState::buildDesktopPanel() {
  auto* panel = new QWidget;
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(paddingPx());

  box->addWidget(sectionTitle("CONTROLLER & CLI"));

  auto* modes = new QGridLayout;
  modes->setSpacing(paddingPx());
  auto mode = makeMetricTileRef("CONTROLLER MODE", "Verifying…");
  auto frontend = makeMetricTileRef("SERVER FRONTEND", "Waiting for Controller");
  controllerModeValue = mode.value;
  controllerModeValue->setObjectName("controllerModeValue");
  serverFrontendValue = frontend.value;
  serverFrontendValue->setObjectName("serverFrontendValue");
  modes->addWidget(mode.tile, 0, 0);
  modes->addWidget(frontend.tile, 0, 1);
  modes->setColumnStretch(0, 1);
  modes->setColumnStretch(1, 1);
  box->addLayout(modes);

  auto* cliCard = new CardFrame(palette::panel(), QColor(), 0, 0);
  auto* caption = new QLabel("CLI STATUS");
  setTextColour(caption, palette::muted());
  cliCard->content()->addWidget(caption);
  const auto cli = installedCLI();
  cliStatus = wrappedLabel(cli ? QString::fromStdString("CLI ready: " + *cli) : QString("CLI not installed"));
  cliStatus->setObjectName("cliStatus");
  cliCard->content()->addWidget(cliStatus);
  box->addWidget(cliCard);

  auto* login = new QVBoxLayout;
  controllerStatus = wrappedLabel("Creating a Controller QR…");
  controllerStatus->setObjectName("controllerStatus");
  controllerQRBox = centring();
  controllerQRBox->setObjectName("controllerQRBox");
  login->addWidget(controllerStatus);
  login->addWidget(controllerQRBox);
  box->addWidget(padded(login));

  auto* actions = new QGridLayout;
  actions->setSpacing(paddingPx());
  QWidget* cells[] = {
      button("Connect Controller by QR", [this] { beginControllerLogin(); }),
      button("Pair Controller with Host", [this] { pairControllerWithHost(); }),
      button("Stop Host Control", [this] { stopHostControl(); }),
      button("Refresh Host Badges", [this] { refreshHostBadges(); }),
      button("Download / Update CLI", [this] { installCLI(); }),
      button("Pair Controller with CLI", [this] { startCLISupervisorPairing(); }),
      button("Open Installed CLI", [this] { openCLI(); }),
      nullptr,
  };
  serverActions = new QWidget;
  serverActions->setObjectName("serverActions");
  auto* serverGrid = new QGridLayout(serverActions);
  serverGrid->setContentsMargins(0, 0, 0, 0);
  serverGrid->setSpacing(paddingPx());
  serverFrontendBtn = button("Open DEVARIZARAR", [this] { openServerFrontend(); });
  serverFrontendBtn->setObjectName("serverFrontendBtn");
  serverFrontendBtn->setEnabled(false);
  serverGrid->addWidget(serverFrontendBtn, 0, 0);
  serverGrid->addWidget(button("Install DEVARIZARAR", [this] { openServerInstaller(); }), 0, 1);
  cells[7] = serverActions;
  for (int i = 0; i < 8; ++i) actions->addWidget(cells[i], i / 2, i % 2);
  actions->setColumnStretch(0, 1);
  actions->setColumnStretch(1, 1);
  box->addLayout(actions);

  auto* host = new QVBoxLayout;
  hostStatus = wrappedLabel("Host control is off. Pair it only when you want the Controller to use this OS.");
  hostStatus->setObjectName("hostStatus");
  hostQRBox = centring();
  hostQRBox->setObjectName("hostQRBox");
  hostBadgeBox = new QWidget;
  hostBadgeBox->setObjectName("hostBadgeBox");
  auto* badges = new QVBoxLayout(hostBadgeBox);
  badges->setContentsMargins(0, 0, 0, 0);
  badges->addWidget(new QLabel("Host badge controls appear after pairing."));
  host->addWidget(hostStatus);
  host->addWidget(hostQRBox);
  host->addWidget(hostBadgeBox);
  box->addWidget(padded(host));

  auto* bridge = new QGridLayout;
  bridge->setSpacing(paddingPx());
  bridge->addWidget(button("Enable Model Bridge", [this] { enableModelBridge(); }), 0, 0);
  bridge->addWidget(button("Disable Model Bridge", [this] { disableModelBridge(); }), 0, 1);
  bridge->addWidget(button("Open CPA Manager", [this] { openCPAManager(); }), 0, 2);
  for (int i = 0; i < 3; ++i) bridge->setColumnStretch(i, 1);
  box->addLayout(bridge);

  // The model bridge is not started with the monitor in this build, so its line says
  // so from the start rather than announcing a start that never comes.
  modelBridgeStatus = wrappedLabel("The model bridge is not available in this build yet.");
  modelBridgeStatus->setObjectName("modelBridgeStatus");
  box->addWidget(padded(modelBridgeStatus));

  auto* help = wrappedLabel(kHelp);
  help->setObjectName("helpText");
  box->addWidget(help);
  return panel;
}

}  // namespace zelko::monitor
