// The window's frame, the tray menu, closing and minimising, and quitting on signals.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <csignal>

#include "monitor/main_window.h"
#include "monitor/signal_watcher.h"
#include "support.h"

namespace zelko::monitor {
namespace {

using test::Harness;
using test::pump;
using test::pumpUntil;

TEST(Window, IsFixedAt760AndScrollsOnlyVertically) {
  Harness h;
  auto state = h.build();
  auto* w = state->window();
  EXPECT_EQ(w->windowTitle(), "ZELKO Client");
  EXPECT_EQ(w->size(), QSize(760, 760));
  EXPECT_EQ(w->minimumSize(), QSize(760, 760));
  EXPECT_EQ(w->maximumSize(), QSize(760, 760));
  w->show();
  w->resize(900, 500);
  pump();
  EXPECT_EQ(w->size(), QSize(760, 760));
  auto* scroll = w->findChild<QScrollArea*>("centreScroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The two panels are taller than the window: the centre scrolls.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  // Header and footer texts.
  QStringList texts;
  for (auto* l : w->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("ZELKO Client"));
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith("v"); }));
  QStringList buttons;
  for (auto* b : w->findChildren<QPushButton*>()) buttons << b->text();
  for (const char* b : {"See Server Logs", "Stop Server", "Minimise to Tray"}) EXPECT_TRUE(buttons.contains(b)) << b;
}

TEST(Tray, MenuItemsInOrderWithTheirActions) {
  Harness h;
  h.recordingStandIn("xterm", h.dir.path() / "terminal.args");
  auto state = h.build();
  ASSERT_NE(state->tray(), nullptr);
  ASSERT_NE(state->tray()->menu(), nullptr);
  EXPECT_EQ(state->tray()->menu()->title(), "ZELKO Client");
  const auto actions = state->tray()->menu()->actions();
  const std::vector<QString> expected = {"Open Client",      "Connect Controller by QR", "Pair Controller with Host",
                                         "Pair Controller with CLI", "Open CLI", "See Logs", "",
                                         "Stop Server",      "Start Server",             "",
                                         "Quit Monitor"};
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actions[i]->isSeparator(), expected[i].isEmpty()) << i;
    if (!expected[i].isEmpty()) {
      EXPECT_EQ(actions[i]->text(), expected[i]) << i;
    }
  }

  state->window()->hide();
  actions[0]->trigger();  // Open Client
  EXPECT_TRUE(state->window()->isVisible());

  actions[2]->trigger();  // Pair Controller with Host
  actions[3]->trigger();  // Pair Controller with CLI, with no CLI on PATH
  actions[4]->trigger();  // Open CLI
  pump();
  EXPECT_EQ(state->host().status()->text(), "Connect this desktop to ZELKO Controller by QR before pairing host access.");
  EXPECT_EQ(state->desktop().status()->text(), "Install the ZELKO CLI before opening it.");

  actions[5]->trigger();  // See Logs: a terminal following the container's log
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(h.dir.path() / "terminal.args"); }));
  EXPECT_EQ(zelko::testing::readRecorded(h.dir.path() / "terminal.args"),
            (std::vector<std::string>{"-hold", "-T", "DEVARIZARAR logs", "-e", "docker", "logs", "-f", "devarizarar"}));

  actions[7]->trigger();  // Stop Server
  state->tasks().wait();
  actions[8]->trigger();  // Start Server
  state->tasks().wait();
  EXPECT_EQ(h.rec->docker(), (std::vector<std::vector<std::string>>{{"stop", "devarizarar"}, {"start", "devarizarar"}}));

  actions[1]->trigger();  // Connect Controller by QR: a login starts
  EXPECT_TRUE(pumpUntil([&] { return state->login().status()->text() != "Creating a Controller QR…"; }));

  actions[10]->trigger();  // Quit Monitor
  EXPECT_EQ(h.rec->quits, 1);
  // The tray's server items report nothing and change no widget.
  EXPECT_EQ(state->health().serverButton()->text(), "Stop Server");
}

TEST(Window, ClosingHidesAndNotifiesEachTimeWhileTheProgramRuns) {
  Harness h;
  auto state = h.build();
  for (int round = 1; round <= 2; ++round) {
    state->window()->openClient();
    ASSERT_TRUE(state->window()->isVisible());
    EXPECT_FALSE(state->window()->close());  // the interceptor refuses the close
    EXPECT_FALSE(state->window()->isVisible());
    ASSERT_EQ(h.rec->notifications.size(), static_cast<std::size_t>(round));
    EXPECT_EQ(h.rec->notifications.back().first, "DEVARIZARAR");
    EXPECT_EQ(h.rec->notifications.back().second, "Running in background — click the tray icon to reopen.");
  }
  EXPECT_EQ(h.rec->quits, 0);

  state->window()->openClient();
  auto* minimise = [&] {
    for (auto* b : state->window()->findChildren<QPushButton*>())
      if (b->text() == "Minimise to Tray") return b;
    return static_cast<QPushButton*>(nullptr);
  }();
  ASSERT_NE(minimise, nullptr);
  minimise->click();
  EXPECT_FALSE(state->window()->isVisible());
  EXPECT_EQ(h.rec->notifications.back().first, "ZELKO Client");
  EXPECT_EQ(h.rec->notifications.back().second, "Running in background — click the tray icon to reopen.");
}

// Without a tray a hidden window could never come back: it is minimised instead, and
// no notification points at a tray icon that does not exist.
TEST(Window, WithoutATrayClosingAndMinimisingMinimise) {
  Harness h;
  h.seams.trayAvailable = false;
  auto state = h.build();
  EXPECT_EQ(state->tray(), nullptr);
  state->window()->openClient();
  EXPECT_FALSE(state->window()->close());
  EXPECT_TRUE(state->window()->isVisible());
  EXPECT_TRUE(state->window()->isMinimized());
  state->window()->openClient();
  state->window()->minimiseToTray();
  EXPECT_TRUE(state->window()->isVisible());
  EXPECT_TRUE(state->window()->isMinimized());
  EXPECT_TRUE(h.rec->notifications.empty());
}

TEST(SignalWatcher, TwoSignalsInQuickSuccessionQuitOnce) {
  int calls = 0;
  {
    SignalWatcher watcher([&] { ++calls; });
    ASSERT_TRUE(watcher.installed());
    std::raise(SIGINT);
    std::raise(SIGTERM);
    std::raise(SIGINT);
    pumpUntil([&] { return calls > 0; }, std::chrono::seconds(5));
    pump();
  }
  EXPECT_EQ(calls, 1);
  // The previous handlers are back.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace zelko::monitor
