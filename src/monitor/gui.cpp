// The shared state's life and the window's frame: header, scrolling centre, footer.
#include <QApplication>
#include <QBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>

#include "build_stamps.h"
#include "controller/device_login.h"
#include "monitor/canvas.h"
#include "monitor/gui_state.h"
#include "monitor/main_window.h"
#include "monitor/theme.h"
#include "monitor/ui_thread.h"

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

GuiState::GuiState(QApplication* application, MonitorSeams s)
    : app(application), window(nullptr), seams(std::move(s)), uiAnchor_(std::make_unique<QObject>()) {
  windowOwner_ = std::make_unique<MainWindow>();
  window = windowOwner_.get();
  window->setCloseInterceptor([this] { onWindowClose(); });
}

GuiState::~GuiState() {
  lifetime_.cancel();
  login_.reset();  // cancels a running login and waits for it
  quit.close();
  tasks.wait();
  uiAnchor_.reset();
  delete tray;
  tray = nullptr;
  windowOwner_.reset();
  delete trayMenu;
}

void GuiState::post(std::function<void()> fn) { postToUi(uiAnchor_.get(), std::move(fn)); }

void GuiState::buildUI(const QIcon& icon) {
  window->setWindowIcon(icon);

  auto* centre = new QWidget;
  auto* centreBox = new QVBoxLayout;
  centreBox->setSpacing(paddingPx());
  centreBox->addWidget(buildDesktopPanel());
  centreBox->addWidget(separator());
  centreBox->addWidget(buildHealthPanel());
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

  auto* logs = new QPushButton("See Server Logs");
  QObject::connect(logs, &QPushButton::clicked, [this] { openExternalLogs(); });
  serverBtn = new QPushButton("Stop Server");
  serverBtn->setObjectName("serverBtn");
  QObject::connect(serverBtn, &QPushButton::clicked, [this] {
    if (serverBtnRestarts_) {
      restartServer();
    } else {
      stopServer();
    }
  });
  auto* minimise = new QPushButton("Minimise to Tray");
  QObject::connect(minimise, &QPushButton::clicked, [this] { minimiseToTray(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(logs);
  buttons->addStretch(1);
  buttons->addWidget(serverBtn);
  buttons->addWidget(verticalLine());
  buttons->addWidget(minimise);
  auto* footer = new QWidget;
  auto* footerBox = new QVBoxLayout(footer);
  footerBox->setContentsMargins(0, 0, 0, 0);
  footerBox->setSpacing(0);
  footerBox->addWidget(separator());
  footerBox->addWidget(padded(buttons));

  auto* frame = new QVBoxLayout(window);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSpacing(0);
  frame->addWidget(buildHeader());
  frame->addWidget(scroll, 1);
  frame->addWidget(footer);

  if (seams.trayAvailable) {
    trayMenu = buildTrayMenu();
    tray = new QSystemTrayIcon(icon);
    tray->setToolTip("ZELKO Client");
    tray->setContextMenu(trayMenu);
    QObject::connect(tray, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) openClient();
    });
    tray->show();
  }
}

void GuiState::notify(const QString& title, const QString& content) {
  if (seams.notify) {
    seams.notify(title, content);
  } else if (tray != nullptr) {
    tray->showMessage(title, content, window->windowIcon());
  }
}

void GuiState::openClient() {
  window->showNormal();
  window->raise();
  window->activateWindow();
}

void GuiState::minimiseToTray() {
  if (!seams.trayAvailable) {
    // Without a tray a hidden window could not be brought back.
    window->showMinimized();
    return;
  }
  window->hide();
  notify("ZELKO Client", kBackgroundNote);
}

void GuiState::onWindowClose() {
  if (!seams.trayAvailable) {
    window->showMinimized();
    return;
  }
  window->hide();
  notify("DEVARIZARAR", kBackgroundNote);
}

}  // namespace zelko::monitor

#if defined(__SANITIZE_THREAD__)
// Thread-sanitizer builds of programs that link the monitor. The distribution's Qt is
// not built with TSan: its hand-offs between threads (the event queue behind queued
// calls, its thread pool) use synchronisation TSan cannot see, so the memory work it
// does through intercepted calls (new/delete, memcpy) shows up as races. This drops
// only accesses made from such uninstrumented libraries; our own code is still
// checked. TSAN_OPTIONS from the environment still applies on top.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif
