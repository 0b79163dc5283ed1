#include "monitor/model_bridge_section.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "monitor/canvas.h"

namespace zelko::monitor {

// The model bridge is not started with the monitor in this build, so its line says
// so from the start rather than announcing a start that never comes.
ModelBridgeSection::ModelBridgeSection(const SectionContext& ctx)
    : Section(ctx), status_(ctx.ui, "The model bridge is not available in this build yet.", "modelBridgeStatus") {
  auto* buttons = new QGridLayout;
  buttons->setSpacing(paddingPx());
  buttons->addWidget(pushButton("Enable Model Bridge", [this] { enableModelBridge(); }), 0, 0);
  buttons->addWidget(pushButton("Disable Model Bridge", [this] { disableModelBridge(); }), 0, 1);
  buttons->addWidget(pushButton("Open CPA Manager", [this] { openCPAManager(); }), 0, 2);
  for (int i = 0; i < 3; ++i) buttons->setColumnStretch(i, 1);

  // Spaced like the rest of the panel's column, so the block reads as two of its rows.
  block_ = new QWidget;
  auto* column = new QVBoxLayout(block_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(paddingPx());
  column->addLayout(buttons);
  column->addWidget(padded(status_.label()));
}

void ModelBridgeSection::enableModelBridge() {
  setModelBridgeStatus("The model bridge is not available in this build yet.");
}
void ModelBridgeSection::disableModelBridge() {
  setModelBridgeStatus("The model bridge is not available in this build yet.");
}
void ModelBridgeSection::openCPAManager() { setModelBridgeStatus("CPA Manager Plus is not available in this build yet."); }

}  // namespace zelko::monitor
