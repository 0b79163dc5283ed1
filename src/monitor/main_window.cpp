#include "monitor/main_window.h"

#include <QCloseEvent>

namespace zelko::monitor {

MainWindow::MainWindow() {
  setWindowTitle("ZELKO Client");
  resize(kWindowWidth, kWindowHeight);
  setFixedSize(kWindowWidth, kWindowHeight);
  setAutoFillBackground(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!onClose_) {
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  onClose_();
}

}  // namespace zelko::monitor
