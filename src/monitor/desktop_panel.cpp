// The desktop panel's layout: title, account-mode tiles, CLI status card, the login
// view, the action grid, host control, the model bridge and the help text.
#include "monitor/desktop_panel.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <vector>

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
    : Section(ctx), status_(ctx.ui, "", "cliStatus") {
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
  cells.push_back(pushButton("Download / Update CLI", [this] { installCLI(); }));
  cells.push_back(pushButton("Pair Controller with CLI", [this] { startCLISupervisorPairing(); }));
  cells.push_back(pushButton("Open Installed CLI", [this] { openCLI(); }));
  auto* serverActions = new QWidget;
  serverActions->setObjectName("serverActions");
  auto* serverGrid = new QGridLayout(serverActions);
  serverGrid->setContentsMargins(0, 0, 0, 0);
  serverGrid->setSpacing(paddingPx());
  frontendBtn_ = pushButton("Open DEVARIZARAR", [this] { openServerFrontend(); });
  frontendBtn_->setObjectName("serverFrontendBtn");
  frontendBtn_->setEnabled(false);
  serverGrid->addWidget(frontendBtn_, 0, 0);
  serverGrid->addWidget(pushButton("Install DEVARIZARAR", [this] { openServerInstaller(); }), 0, 1);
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
}

}  // namespace zelko::monitor
