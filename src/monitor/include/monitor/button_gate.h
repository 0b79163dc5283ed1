#pragma once
// A button that is enabled only when its action can apply, and otherwise says why not
// in its tooltip and its accessible description (what screen readers announce).
#include <QString>

class QPushButton;

namespace zelko::monitor {

// Enables button when whyNot is empty; otherwise disables it with whyNot as its
// tooltip. UI thread.
void gateButton(QPushButton* button, const QString& whyNot);

}  // namespace zelko::monitor
