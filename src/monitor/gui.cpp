// The monitor's start, event loop and end.
#include "monitor/gui.h"

#include <QApplication>
#include <QIcon>

#include "monitor/gui_state.h"
#include "monitor/main_window.h"
#include "monitor/signal_watcher.h"
#include "monitor/theme.h"

namespace zelko::monitor {

void launchGUI() {
  static int argc = 1;
  static char name[] = "zelko-client";
  static char* argv[] = {name, nullptr};

  QApplication app(argc, argv);
  const QIcon icon(":/icon.png");
  QApplication::setApplicationName("ZELKO Client");
  QApplication::setDesktopFileName("zoz.uriruzavu.dureve");
  QApplication::setWindowIcon(icon);
  QApplication::setQuitOnLastWindowClosed(false);
  applyTheme(app, zelkoTheme());

  GuiState state(defaultMonitorSeams(), icon);
  // exit(), not quit(): the window refuses to close, which would cancel a quit().
  SignalWatcher watcher([] { QCoreApplication::exit(0); });
  state.start();
  state.window()->show();
  QApplication::exec();
  state.stop();
}

}  // namespace zelko::monitor
