// The monitor's start, event loop and end.
#include "monitor/gui.h"

#include <QApplication>
#include <QIcon>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/display.h"
#include "monitor/allocator_tuning.h"
#include "monitor/app_icon.h"
#include "monitor/gui_state.h"
#include "monitor/main_window.h"
#include "monitor/quit_deadline.h"
#include "monitor/signal_watcher.h"
#include "monitor/single_instance.h"
#include "monitor/theme.h"

namespace zelko::monitor {

namespace {

constexpr const char* kCannotStart = "The desktop monitor cannot start: ";
constexpr auto kFirstRelease = std::chrono::seconds(3);
constexpr auto kReleaseInterval = std::chrono::seconds(60);
// How long a second launch waits for the first monitor's answer.
constexpr auto kInstanceAnswerLimit = std::chrono::milliseconds(2000);

// While the application object is made, the toolkit's messages are held back: when
// it finds no display it reports a warning naming the cause and then a fatal message,
// which would abort. The fatal one becomes our one failure line (status 1) instead;
// on success the held messages go out as they would have.
class StartupMessages {
 public:
  StartupMessages() { previous_ = qInstallMessageHandler(&StartupMessages::hold); }
  ~StartupMessages() {
    qInstallMessageHandler(previous_);
    for (const auto& [type, text] : held()) qt_message_output(type, QMessageLogContext(), text);
    held().clear();
  }
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

 private:
  static std::vector<std::pair<QtMsgType, QString>>& held() {
    static std::vector<std::pair<QtMsgType, QString>> messages;
    return messages;
  }
  static void hold(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
      held().emplace_back(type, text);
      return;
    }
    // The warning before the fatal message says what failed ("could not connect to
    // display :9"); the fatal one only that no platform could start.
    QString cause = text.section('\n', 0, 0);
    for (auto it = held().rbegin(); it != held().rend(); ++it) {
      if (it->first == QtWarningMsg || it->first == QtCriticalMsg) {
        cause = it->second.section('\n', 0, 0);
        break;
      }
    }
    console().fatalLine(std::string(kCannotStart) + "no display: " + cause.trimmed().toStdString() + " (" +
                        kOffscreenHint + ")");
  }

  QtMessageHandler previous_ = nullptr;
};

}  // namespace

void launchGUI(const std::string& port) {
  if (auto display = displayAvailable(); !display) {
    console().fatalLine(std::string(kCannotStart) + display.error().message());
  }
  tuneAllocatorForLongRun();
  static int argc = 1;
  static char name[] = "zelko-client";
  static char* argv[] = {name, nullptr};

  std::optional<StartupMessages> startup(std::in_place);
  QApplication app(argc, argv);
  startup.reset();
  const QIcon icon = loadAppIcon();
  QApplication::setApplicationName("ZELKO Client");
  QApplication::setDesktopFileName("zoz.uriruzavu.dureve");
  QApplication::setWindowIcon(icon);
  QApplication::setQuitOnLastWindowClosed(false);
  applyTheme(app, zelkoTheme());

  // One monitor per user session: a second launch brings the first forward and ends
  // before it makes a window or a model bridge of its own.
  auto instance = SingleInstance::claim(monitorSocketName(systemEnv()), kInstanceAnswerLimit);
  if (!instance) {
    console().infoLine("The desktop monitor is already running: its window was brought forward.");
    return;
  }

  GuiState state(defaultMonitorSeams(port), icon);
  instance->onRaise([&state] { state.window()->openClient(); });
  QuitDeadline::install(state.lifetime());
  // exit(), not quit(): the window refuses to close, which would cancel a quit().
  SignalWatcher watcher([] { QCoreApplication::exit(0); });
  runMonitor(state);
}

void runMonitor(GuiState& state) {
  state.start();
  state.window()->show();
  // The start-up's transient memory (the decoded icon, the first probes' buffers) goes
  // back once it has settled, and whatever a burst leaves behind later each minute.
  QTimer trim;
  QObject::connect(&trim, &QTimer::timeout, [] { releaseFreeMemory(); });
  QTimer::singleShot(kFirstRelease, [] { releaseFreeMemory(); });
  trim.start(kReleaseInterval);
  QApplication::exec();
  // However the loop ended (a signal, "Quit Monitor"), the process ends soon.
  QuitDeadline::arm();
  // The model bridge runtime stops first, then the rest of the monitor.
  state.stop();
}

}  // namespace zelko::monitor
