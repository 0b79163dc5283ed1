#include "monitor/host_control_section.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "monitor/canvas.h"

namespace zelko::monitor {

HostControlSection::HostControlSection(const SectionContext& ctx)
    : Section(ctx),
      status_(ctx.ui, "Host control is off. Pair it only when you want the Controller to use this OS.", "hostStatus") {
  qrBox_ = centringBox();
  qrBox_->setObjectName("hostQRBox");
  badgeBox_ = new QWidget;
  badgeBox_->setObjectName("hostBadgeBox");
  auto* badges = new QVBoxLayout(badgeBox_);
  badges->setContentsMargins(0, 0, 0, 0);
  auto* note = new QLabel;
  note->setTextFormat(Qt::PlainText);
  note->setText("Host badge controls appear after pairing.");
  badges->addWidget(note);
  auto* column = new QVBoxLayout;
  column->addWidget(status_.label());
  column->addWidget(qrBox_);
  column->addWidget(badgeBox_);
  block_ = padded(column);

  buttons_ = {
      pushButton("Pair Controller with Host", [this] { pairControllerWithHost(); }),
      pushButton("Stop Host Control", [this] { stopHostControl(); }),
      pushButton("Refresh Host Badges", [this] { refreshHostBadges(); }),
  };
}

void HostControlSection::pairControllerWithHost() { setHostStatus("Host control is not available in this build yet."); }
void HostControlSection::stopHostControl() { setHostStatus("Host control is not available in this build yet."); }
void HostControlSection::refreshHostBadges() { setHostStatus("Host badges are not available in this build yet."); }

}  // namespace zelko::monitor
