#pragma once
// The tray icon and its menu "ZELKO Client": the window's main actions, the server's
// stop and start, and quitting.
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>

#include "monitor/section.h"

class QMenu;
class QSystemTrayIcon;

namespace zelko::monitor {

class Tray {
 public:
  // The items that belong to other parts of the window, in menu order.
  struct Actions {
    std::function<void()> openClient;
    std::function<void()> connectController;
    std::function<void()> pairHost;
    std::function<void()> pairCLI;
    std::function<void()> openCLI;
    std::function<void()> seeLogs;
  };

  // Builds the menu and shows the icon.
  Tray(const SectionContext& ctx, const QIcon& icon, Actions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // A desktop notification from the tray icon.
  void showMessage(const QString& title, const QString& content);

  QSystemTrayIcon* icon() const { return icon_.get(); }
  QMenu* menu() const { return menu_.get(); }

 private:
  SectionContext ctx_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;  // after the menu: it goes first, as it refers to the menu
};

}  // namespace zelko::monitor
