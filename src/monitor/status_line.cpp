#include "monitor/status_line.h"

#include <QLabel>

#include "monitor/canvas.h"
#include "monitor/ui_thread.h"

namespace zelko::monitor {

StatusLine::StatusLine(QObject* ui, const QString& initial, const QString& objectName)
    : ui_(ui), label_(wrappedLabel(initial)) {
  label_->setObjectName(objectName);
}

void StatusLine::set(const QString& text) const {
  QLabel* label = label_;
  postToUi(ui_, [label, text = shownText(text)] { label->setText(text); });
}

}  // namespace zelko::monitor
