// The health panel: the status card, the node metrics and the fixed endpoints.
#include <QBoxLayout>
#include <QGridLayout>

#include "monitor/canvas.h"
#include "monitor/gui_state.h"
#include "monitor/health_dot.h"
#include "monitor/theme.h"

namespace zelko::monitor {

namespace {

const QColor kStatusCardFill(10, 22, 46, 255);

struct Endpoint {
  const char* name;
  const char* value;
};

// The node's published endpoints; fixed whatever port the UI/API was given.
constexpr Endpoint kEndpoints[] = {
    {"Gateway (public)", "http://localhost:8080"},
    {"UI / API", "http://localhost:8090"},
    {"Backend API", "http://localhost:8082"},
    {"P2P", "0.0.0.0:4001  (TCP + UDP)"},
};

QWidget* endpointsCard() {
  auto* card = new CardFrame(palette::panel(), palette::border(), 1, 8);
  card->setObjectName("endpointsCard");
  bool first = true;
  for (const auto& e : kEndpoints) {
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
    auto* name = canvasText(e.name, palette::muted(), 12, false);
    name->setObjectName("endpointName");
    auto* value = canvasText(e.value, palette::text(), 12, true);
    value->setObjectName("endpointValue");
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(value);
    card->content()->addLayout(row);
  }
  return card;
}

}  // namespace

QWidget* GuiState::buildHealthPanel() {
  auto* panel = new QWidget;
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(paddingPx());

  auto* card = new CardFrame(kStatusCardFill, palette::border(), 1, 10);
  card->setObjectName("healthCard");
  auto* row = new QHBoxLayout;
  healthDot = new HealthDot;
  healthDot->setFixedWidth(32);
  healthDot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  row->addWidget(healthDot);
  auto* texts = new QVBoxLayout;
  healthTitle = canvasText(QString::fromStdString(label(ServerHealthStatus::Unknown)).toUpper(), palette::text(), 18, true);
  healthTitle->setObjectName("healthTitle");
  healthMessage = wrappedLabel("Health state has not been determined yet.");
  healthMessage->setObjectName("healthMessage");
  texts->addWidget(healthTitle);
  texts->addWidget(healthMessage);
  row->addWidget(padded(texts), 1);
  card->content()->addLayout(row);
  box->addWidget(card);

  box->addWidget(separator());
  box->addWidget(sectionTitle("NODE METRICS"));

  auto* grid = new QGridLayout;
  grid->setSpacing(paddingPx());
  auto endpoint = makeMetricTileRef("HEALTH ENDPOINT", QString::fromStdString(healthAddress()));
  endpoint.value->setObjectName("healthEndpointValue");
  auto port = makeMetricTileRef("PORT", QString::fromStdString(seams.port));
  port.value->setObjectName("portValue");
  auto failover = makeMetricTileRef("ROOT FAILOVER", "checking…");
  failover.value->setObjectName("failoverValue");
  const QWidget* tiles[] = {endpoint.tile, port.tile, makeMetricTile("CONTAINER", "devarizarar"), failover.tile};
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(const_cast<QWidget*>(tiles[i]), 0, i);
    grid->setColumnStretch(i, 1);
  }
  box->addLayout(grid);
  {
    std::lock_guard lock(failoverMu);
    failoverValue = failover.value;
  }

  box->addWidget(separator());
  box->addWidget(sectionTitle("ENDPOINTS"));
  box->addWidget(endpointsCard());
  return panel;
}

}  // namespace zelko::monitor
