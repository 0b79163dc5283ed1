#pragma once
// The model bridge's part of the desktop panel: its three buttons over its status
// line. The model bridge is not part of this build yet: the line says so from the
// start, and each button says so again.
#include <QString>

#include "monitor/section.h"
#include "monitor/status_line.h"

class QLabel;
class QWidget;

namespace zelko::monitor {

class ModelBridgeSection : public Section {
 public:
  explicit ModelBridgeSection(const SectionContext& ctx);

  // The buttons and the status line, placed last before the panel's help text.
  QWidget* block() const { return block_; }

  void enableModelBridge();
  void disableModelBridge();
  void openCPAManager();
  void setModelBridgeStatus(const QString& text) { status_.set(text); }

  // The status line's label, for the UI thread.
  QLabel* status() const { return status_.label(); }

 private:
  StatusLine status_;
  QWidget* block_;
};

}  // namespace zelko::monitor
