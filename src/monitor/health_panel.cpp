// The health panel's widgets: the status card, the node metrics, the fixed endpoints
// and the footer's two buttons.
#include "monitor/health_panel.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <string>
#include <vector>

#include "monitor/canvas.h"
#include "monitor/health_dot.h"
#include "monitor/theme.h"

namespace zelko::monitor {

namespace {

struct Endpoint {
  std::string name;
  std::string value;
};

// The node's published endpoints. The UI / API row shows the port the server was
// given, like the PORT tile: a fixed 8090 would send the user to the wrong place.
std::vector<Endpoint> endpoints(const std::string& port) {
  return {
      {"Gateway (public)", "http://localhost:8080"},
      {"UI / API", "http://localhost:" + port},
      {"Backend API", "http://localhost:8082"},
      {"P2P", "0.0.0.0:4001  (TCP + UDP)"},
  };
}

QWidget* endpointsCard(const std::string& port) {
  auto* card = new CardFrame(palette::panel(), palette::border(), 1, 8);
  card->setObjectName("endpointsCard");
  bool first = true;
  for (const auto& e : endpoints(port)) {
    if (!first) {
      auto* line = new QWidget;
      line->setFixedHeight(1);
      line->setAutoFillBackground(true);
      QPalette p = line->palette();
      p.setColor(QPalette::Window, palette::border());
      line->setPalette(p);
      card->content()->addWidget(line);
    }
    first = false;
    auto* row = new QHBoxLayout;
    auto* name = canvasText(QString::fromStdString(e.name), palette::muted(), 12, false);
    name->setObjectName("endpointName");
    auto* value = canvasText(QString::fromStdString(e.value), palette::text(), 12, true);
    value->setObjectName("endpointValue");
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(value);
    card->content()->addLayout(row);
  }
  return card;
}

}  // namespace

HealthPanel::HealthPanel(const SectionContext& ctx) : Section(ctx) {
  panel_ = new QWidget;
  auto* box = new QVBoxLayout(panel_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(paddingPx());

  auto* card = new CardFrame(palette::statusCard(), palette::border(), 1, 10);
  card->setObjectName("healthCard");
  auto* row = new QHBoxLayout;
  dot_ = new HealthDot;
  dot_->setFixedWidth(32);
  dot_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  row->addWidget(dot_);
  auto* texts = new QVBoxLayout;
  title_ = canvasText(QString::fromStdString(label(ServerHealthStatus::Unknown)).toUpper(), palette::text(), 18, true);
  title_->setObjectName("healthTitle");
  message_ = wrappedLabel("Health state has not been determined yet.");
  message_->setObjectName("healthMessage");
  texts->addWidget(title_);
  texts->addWidget(message_);
  // What the footer's stop or restart reported when it failed; hidden otherwise.
  actionStatus_ = wrappedLabel("");
  actionStatus_->setObjectName("serverActionStatus");
  actionStatus_->setTextFormat(Qt::PlainText);
  setTextColour(actionStatus_, color(ServerHealthStatus::Unhealthy));
  actionStatus_->setVisible(false);
  texts->addWidget(actionStatus_);
  row->addWidget(padded(texts), 1);
  card->content()->addLayout(row);
  box->addWidget(card);

  box->addWidget(separator());
  box->addWidget(sectionTitle("NODE METRICS"));

  auto* grid = new QGridLayout;
  grid->setSpacing(paddingPx());
  auto endpoint = makeMetricTileRef("HEALTH ENDPOINT", QString::fromStdString(healthAddress(ctx_.seams)));
  endpoint.value->setObjectName("healthEndpointValue");
  auto port = makeMetricTileRef("PORT", QString::fromStdString(ctx_.seams.port));
  port.value->setObjectName("portValue");
  auto failover = makeMetricTileRef("ROOT FAILOVER", "checking…");
  failover.value->setObjectName("failoverValue");
  failoverValue_ = failover.value;
  QWidget* tiles[] = {endpoint.tile, port.tile, makeMetricTile("CONTAINER", "devarizarar"), failover.tile};
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(tiles[i], 0, i);
    grid->setColumnStretch(i, 1);
  }
  box->addLayout(grid);

  box->addWidget(separator());
  box->addWidget(sectionTitle("ENDPOINTS"));
  box->addWidget(endpointsCard(ctx_.seams.port));

  // The footer's buttons act on the container this panel watches.
  logsBtn_ = new QPushButton("See Server Logs");
  QObject::connect(logsBtn_, &QPushButton::clicked, [this] { openExternalLogs(); });
  serverBtn_ = new QPushButton("Stop Server");
  serverBtn_->setObjectName("serverBtn");
  QObject::connect(serverBtn_, &QPushButton::clicked, [this] {
    if (serverBtnRestarts_) {
      restartServer();
    } else {
      stopServer();
    }
  });
}

}  // namespace zelko::monitor
