#pragma once
// Host control's part of the desktop panel: its status line, the box for the pairing
// QR, the box for the badge rows, and its three buttons. Host control is not part of
// this build yet: each button says so in the status line.
#include <QString>
#include <vector>

#include "monitor/section.h"
#include "monitor/status_line.h"

class QLabel;
class QPushButton;
class QWidget;

namespace zelko::monitor {

class HostControlSection : public Section {
 public:
  explicit HostControlSection(const SectionContext& ctx);

  // The status line, QR box and badge box, placed below the panel's action grid.
  QWidget* block() const { return block_; }
  // "Pair Controller with Host", "Stop Host Control", "Refresh Host Badges", in the
  // order the panel's action grid shows them.
  std::vector<QPushButton*> actionButtons() const { return buttons_; }

  void pairControllerWithHost();
  void stopHostControl();
  void refreshHostBadges();
  void setHostStatus(const QString& text) { status_.set(text); }

  // The widgets, for the UI thread.
  QLabel* status() const { return status_.label(); }
  QWidget* qrBox() const { return qrBox_; }
  QWidget* badgeBox() const { return badgeBox_; }

 private:
  StatusLine status_;
  QWidget* qrBox_;
  QWidget* badgeBox_;
  QWidget* block_;
  std::vector<QPushButton*> buttons_;
};

}  // namespace zelko::monitor
