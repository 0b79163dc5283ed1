// The tray menu: the panel's main actions, the server's start and stop, and quitting.
#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "monitor/gui_state.h"

namespace zelko::monitor {

QMenu* GuiState::buildTrayMenu() {
  auto* menu = new QMenu("ZELKO Client");
  auto item = [menu](const char* text, std::function<void()> action) {
    QObject::connect(menu->addAction(text), &QAction::triggered, std::move(action));
  };
  item("Open Client", [this] { openClient(); });
  item("Connect Controller by QR", [this] { beginControllerLogin(); });
  item("Pair Controller with Host", [this] { pairControllerWithHost(); });
  item("Pair Controller with CLI", [this] { startCLISupervisorPairing(); });
  item("Open CLI", [this] { openCLI(); });
  item("See Logs", [this] { openExternalLogs(); });
  menu->addSeparator();
  // The tray's server items drop the outcome: the next health probe shows it.
  item("Stop Server", [this] { tasks.start([this] { (void)seams.docker({"stop", "devarizarar"}); }); });
  item("Start Server", [this] { tasks.start([this] { (void)seams.docker({"start", "devarizarar"}); }); });
  menu->addSeparator();
  item("Quit Monitor", [this] {
    if (seams.quitApp) {
      seams.quitApp();
    } else {
      // exit(), not quit(): quit() first asks every window to close, and the window
      // refuses (it hides instead), which would cancel the quit.
      QCoreApplication::exit(0);
    }
  });
  return menu;
}

}  // namespace zelko::monitor
