#pragma once
// A section's status line: a label, wrapped at word boundaries, whose text any thread
// may set. The change is posted to the UI thread.
#include <QString>

class QLabel;
class QObject;

namespace zelko::monitor {

class StatusLine {
 public:
  // ui: the receiver of posted functions (SectionContext::ui).
  StatusLine(QObject* ui, const QString& initial, const QString& objectName);
  QLabel* label() const { return label_; }
  // Safe from any thread; does not wait. The text is shown plain and cut (shownText).
  void set(const QString& text) const;

 private:
  QObject* ui_;
  QLabel* label_;
};

}  // namespace zelko::monitor
