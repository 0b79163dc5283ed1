#pragma once
// The container's log followed inside the monitor, for desktops where no terminal
// program can be opened: a window of its own that shows the newest lines as plain text,
// keeps at most kLogViewLines of them, and ends the follow when it is closed or the
// monitor ends.
#include <QStringList>

class QWidget;

namespace zelko::monitor {

inline constexpr int kLogViewLines = 5000;
inline constexpr int kLogViewTail = 1000;

// Shows the log window over parent, following `docker logs` (the program and its
// arguments); a window that is open already is brought forward instead. UI thread.
void showLogView(QWidget* parent, const QString& docker, const QStringList& args);

}  // namespace zelko::monitor
