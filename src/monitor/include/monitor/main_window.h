#pragma once
// The monitor's single window: fixed in size, framed by the header and the footer,
// with the panels in a scroll area between them. Closing it never ends the program.
#include <QString>
#include <QWidget>
#include <functional>

class QPushButton;

namespace zelko::monitor {

inline constexpr int kWindowWidth = 760;
inline constexpr int kWindowHeight = 760;

class MainWindow : public QWidget {
 public:
  using Notifier = std::function<void(const QString& title, const QString& content)>;

  // trayAvailable: whether a hidden window can be brought back from a tray icon.
  // notify sends a desktop notification.
  MainWindow(bool trayAvailable, Notifier notify);

  // The header; the desktop panel, a separator and the health panel in a vertical
  // scroll area; the footer with the logs button, the server button and "Minimise to
  // Tray". The window takes the widgets.
  void setContent(QWidget* desktopPanel, QWidget* healthPanel, QPushButton* logsButton, QPushButton* serverButton);

  // "Open Client": show, raise and focus.
  void openClient();
  // Hide and say so in a notification; without a tray, minimise instead.
  void minimiseToTray();

 protected:
  // Hides (or minimises without a tray) and refuses the close.
  void closeEvent(QCloseEvent* event) override;

 private:
  bool trayAvailable_;
  Notifier notify_;
};

}  // namespace zelko::monitor
