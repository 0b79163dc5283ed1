#include "monitor/main_window.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QPushButton>
#include <QScrollArea>

#include "build_stamps.h"
#include "monitor/canvas.h"
#include "monitor/theme.h"

namespace zelko::monitor {

namespace {

constexpr const char* kBackgroundNote = "Running in background — click the tray icon to reopen.";

QWidget* buildHeader() {
  auto* card = new CardFrame(palette::panel(), palette::border(), 1, 0);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  auto* accent = new QWidget;
  accent->setFixedWidth(4);
  accent->setAutoFillBackground(true);
  QPalette p = accent->palette();
  p.setColor(QPalette::Window, palette::accent());
  accent->setPalette(p);
  row->addWidget(accent);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(canvasText("ZELKO Client", palette::text(), 17, true));
  texts->addWidget(canvasText(QString("v") + stamps::version, palette::muted(), 11, false));
  row->addWidget(padded(texts), 1);
  card->content()->addLayout(row);

  auto* header = new QWidget;
  auto* box = new QVBoxLayout(header);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->addWidget(card);
  box->addWidget(separator());
  return header;
}

QWidget* verticalLine() {
  auto* line = separator();
  line->setFixedHeight(QWIDGETSIZE_MAX);
  line->setMinimumHeight(0);
  line->setFixedWidth(1);
  return line;
}

}  // namespace

MainWindow::MainWindow(bool trayAvailable, Notifier notify)
    : trayAvailable_(trayAvailable), notify_(std::move(notify)) {
  setWindowTitle("ZELKO Client");
  resize(kWindowWidth, kWindowHeight);
  setFixedSize(kWindowWidth, kWindowHeight);
  setAutoFillBackground(true);
}

void MainWindow::setContent(QWidget* desktopPanel, QWidget* healthPanel, QPushButton* logsButton,
                            QPushButton* serverButton) {
  auto* centre = new QWidget;
  auto* centreBox = new QVBoxLayout;
  centreBox->setSpacing(paddingPx());
  centreBox->addWidget(desktopPanel);
  centreBox->addWidget(separator());
  centreBox->addWidget(healthPanel);
  centreBox->addStretch(1);
  centre->setLayout(centreBox);
  const int pad = paddingPx();
  centreBox->setContentsMargins(pad, pad, pad, pad);

  auto* scroll = new QScrollArea;
  scroll->setObjectName("centreScroll");
  scroll->setWidget(centre);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setFrameShape(QFrame::NoFrame);

  auto* minimise = new QPushButton("Minimise to Tray");
  QObject::connect(minimise, &QPushButton::clicked, [this] { minimiseToTray(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(logsButton);
  buttons->addStretch(1);
  buttons->addWidget(serverButton);
  buttons->addWidget(verticalLine());
  buttons->addWidget(minimise);
  auto* footer = new QWidget;
  auto* footerBox = new QVBoxLayout(footer);
  footerBox->setContentsMargins(0, 0, 0, 0);
  footerBox->setSpacing(0);
  footerBox->addWidget(separator());
  footerBox->addWidget(padded(buttons));

  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSpacing(0);
  frame->addWidget(buildHeader());
  frame->addWidget(scroll, 1);
  frame->addWidget(footer);
}

void MainWindow::openClient() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::minimiseToTray() {
  if (!trayAvailable_) {
    // Without a tray a hidden window could not be brought back.
    showMinimized();
    return;
  }
  hide();
  notify_("ZELKO Client", kBackgroundNote);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!trayAvailable_) {
    showMinimized();
    return;
  }
  hide();
  notify_("DEVARIZARAR", kBackgroundNote);
}

}  // namespace zelko::monitor
