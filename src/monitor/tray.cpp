#include "monitor/tray.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace zelko::monitor {

Tray::Tray(const SectionContext& ctx, const QIcon& icon, Actions actions)
    : ctx_(ctx), menu_(std::make_unique<QMenu>("ZELKO Client")) {
  QMenu* menu = menu_.get();
  auto item = [menu](const char* text, std::function<void()> action) {
    QObject::connect(menu->addAction(text), &QAction::triggered, std::move(action));
  };
  item("Open Client", actions.openClient);
  item("Connect Controller by QR", actions.connectController);
  item("Pair Controller with Host", actions.pairHost);
  item("Pair Controller with CLI", actions.pairCLI);
  item("Open CLI", actions.openCLI);
  item("See Logs", actions.seeLogs);
  menu->addSeparator();
  // The tray's server items drop the outcome: the next health probe shows it.
  const auto dockerTask = [this](const char* verb) {
    ctx_.tasks.start([this, verb] {
      (void)ctx_.seams.docker(Context::withTimeout(ctx_.lifetime, kDockerCommandTimeout), {verb, "devarizarar"});
    });
  };
  item("Stop Server", [dockerTask] { dockerTask("stop"); });
  item("Start Server", [dockerTask] { dockerTask("start"); });
  menu->addSeparator();
  item("Quit Monitor", [this] {
    if (ctx_.seams.quitApp) {
      ctx_.seams.quitApp();
    } else {
      // exit(), not quit(): quit() first asks every window to close, and the window
      // refuses (it hides instead), which would cancel the quit.
      QCoreApplication::exit(0);
    }
  });

  icon_ = std::make_unique<QSystemTrayIcon>(icon);
  icon_->setToolTip("ZELKO Client");
  icon_->setContextMenu(menu);
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [open = actions.openClient](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) open();
                   });
  icon_->show();
}

Tray::~Tray() = default;

void Tray::showMessage(const QString& title, const QString& content) {
  icon_->showMessage(title, content, icon_->icon());
}

}  // namespace zelko::monitor
