// The desktop panel's layout: title, account-mode tiles, CLI status card, the login
// view, the action grid, host control, the model bridge and the help text.
#include "monitor/desktop_panel.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "common/process.h"
#include "monitor/button_gate.h"
#include "monitor/canvas.h"
#include "monitor/controller_login_view.h"
#include "monitor/host_control_section.h"
#include "monitor/model_bridge_section.h"
#include "monitor/theme.h"

namespace zelko::monitor {

namespace {

constexpr const char* kHelp =
    "First scan the desktop QR with ZELKO Controller to connect this client. Pair Host only when you want the "
    "Controller to use this operating system; every remote input or interrupt is confirmed locally. Badges are "
    "loaded from the same gateway and synchronized to the host DVE. The model bridge and CPA Manager Plus are "
    "Supervisor-local tooling: the Controller never reaches either directly, and neither ever touches a PTY. CPA "
    "Manager Plus's one-time admin key appears in the status line above once it's ready — copy it in to log in.";

QString cliLine(const std::optional<std::string>& cli) {
  return cli ? QString::fromStdString("CLI ready: " + *cli) : QString("CLI not installed");
}

}  // namespace

DesktopPanel::DesktopPanel(const SectionContext& ctx, ControllerLoginView& login, HostControlSection& host,
                           ModelBridgeSection& bridge)
    : Section(ctx), status_(ctx.ui, "", "cliStatus"), login_(login), host_(host), bridge_(bridge) {
  panel_ = new QWidget;
  auto* box = new QVBoxLayout(panel_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(paddingPx());

  box->addWidget(sectionTitle("CONTROLLER & CLI"));

  auto* modes = new QGridLayout;
  modes->setSpacing(paddingPx());
  auto mode = makeMetricTileRef("CONTROLLER MODE", "Verifying…");
  auto frontend = makeMetricTileRef("SERVER FRONTEND", "Waiting for Controller");
  modeValue_ = mode.value;
  modeValue_->setObjectName("controllerModeValue");
  frontendValue_ = frontend.value;
  frontendValue_->setObjectName("serverFrontendValue");
  modes->addWidget(mode.tile, 0, 0);
  modes->addWidget(frontend.tile, 0, 1);
  modes->setColumnStretch(0, 1);
  modes->setColumnStretch(1, 1);
  box->addLayout(modes);

  auto* cliCard = new CardFrame(palette::panel(), QColor(), 0, 0);
  auto* caption = new QLabel;
  caption->setTextFormat(Qt::PlainText);
  caption->setText("CLI STATUS");
  setTextColour(caption, palette::muted());
  cliCard->content()->addWidget(caption);
  status_.label()->setText(shownText(cliLine(installedCLI())));
  cliCard->content()->addWidget(status_.label());
  box->addWidget(cliCard);

  box->addWidget(login.block());

  // Two columns, filled row by row: the login's button, host control's three, the
  // CLI's three, and the server's two actions sharing the last cell.
  auto* actions = new QGridLayout;
  actions->setSpacing(paddingPx());
  std::vector<QWidget*> cells = {login.connectButton()};
  for (auto* b : host.actionButtons()) cells.push_back(b);
  installCliBtn_ = pushButton("Download / Update CLI", [this] { installCLI(); });
  pairCliBtn_ = pushButton("Pair Controller with CLI", [this] { startCLISupervisorPairing(); });
  openCliBtn_ = pushButton("Open Installed CLI", [this] { openCLI(); });
  cells.push_back(installCliBtn_);
  cells.push_back(pairCliBtn_);
  cells.push_back(openCliBtn_);
  auto* serverActions = new QWidget;
  serverActions->setObjectName("serverActions");
  auto* serverGrid = new QGridLayout(serverActions);
  serverGrid->setContentsMargins(0, 0, 0, 0);
  serverGrid->setSpacing(paddingPx());
  frontendBtn_ = pushButton("Open DEVARIZARAR", [this] { openServerFrontend(); });
  frontendBtn_->setObjectName("serverFrontendBtn");
  frontendBtn_->setEnabled(false);
  serverGrid->addWidget(frontendBtn_, 0, 0);
  installServerBtn_ = pushButton("Install DEVARIZARAR", [this] { openServerInstaller(); });
  installServerBtn_->setObjectName("installServerBtn");
  serverGrid->addWidget(installServerBtn_, 0, 1);
  cells.push_back(serverActions);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    actions->addWidget(cells[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
  }
  actions->setColumnStretch(0, 1);
  actions->setColumnStretch(1, 1);
  box->addLayout(actions);

  box->addWidget(host.block());
  box->addWidget(bridge.block());

  auto* help = wrappedLabel(QString(kHelp) + " " + bridge.adminKeyHelp());
  help->setObjectName("helpText");
  box->addWidget(help);

  // What the buttons can do changes with things outside the window (a CLI installed
  // from a terminal, a login saved): looked at again every second.
  availability_ = new QTimer(panel_);
  availability_->setInterval(1000);
  QObject::connect(availability_, &QTimer::timeout, panel_, [this] { refreshAvailability(); });
  refreshAvailability();
}

void DesktopPanel::stop() {
  if (availability_ != nullptr) availability_->stop();
}

void DesktopPanel::refreshAvailability() {
  const QString connectFirst = "Connect this desktop to ZELKO Controller by QR first.";
  const bool cli = installedCLI().has_value();
  const bool session = ctx_.seams.loadSession && ctx_.seams.loadSession().has_value();
  const bool npm = lookPath("npm", *ctx_.seams.env).has_value();

  gateButton(login_.connectButton(),
             login_.loginActive() ? "A Controller login is waiting: scan the QR above with ZELKO Controller." : "");
  const auto hostButtons = host_.actionButtons();
  const bool paired = host_.paired(), pairing = host_.pairing();
  gateButton(hostButtons[0], !session ? connectFirst : pairing ? "A host pairing is under way." : "");
  gateButton(hostButtons[1], paired || pairing ? "" : "Host control is not paired.");
  gateButton(hostButtons[2], paired ? "" : "Badges belong to a paired host: Pair Controller with Host first.");
  gateButton(installCliBtn_, npm ? "" : "npm was not found: install Node.js (which brings npm) first.");
  gateButton(pairCliBtn_, !cli ? "Install the ZELKO CLI first (Download / Update CLI)." : !session ? connectFirst : "");
  gateButton(openCliBtn_, cli ? "" : "The ZELKO CLI is not installed yet (Download / Update CLI).");
  gateButton(frontendBtn_, frontendAvailable_ ? ""
                                              : "The Controller account has not been verified, or it has no "
                                                "DEVARIZARAR frontend.");
  const auto server = serverStatus_ ? serverStatus_() : ServerHealthStatus::Unknown;
  const bool running = server == ServerHealthStatus::Healthy || server == ServerHealthStatus::Starting ||
                       server == ServerHealthStatus::Degraded || server == ServerHealthStatus::Unhealthy;
  gateButton(installServerBtn_, running ? "DEVARIZARAR is installed and running. To update it, run: zelko-client update"
                                        : "");
  bridge_.refreshAvailability();
}

}  // namespace zelko::monitor
