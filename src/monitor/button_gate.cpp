#include "monitor/button_gate.h"

#include <QPushButton>

namespace zelko::monitor {

void gateButton(QPushButton* button, const QString& whyNot) {
  if (button == nullptr) return;
  button->setEnabled(whyNot.isEmpty());
  button->setToolTip(whyNot);
  button->setAccessibleDescription(whyNot);
}

}  // namespace zelko::monitor
