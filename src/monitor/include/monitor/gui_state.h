#pragma once
// The monitor's one shared record: the widgets that background tasks update, the
// three short-held mutexes, the quit channel, and the operations every panel runs.
#include <QIcon>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "monitor/health_status.h"
#include "monitor/quit_channel.h"
#include "monitor/seams.h"
#include "monitor/task_group.h"

class QApplication;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QWidget;
class QObject;

namespace zelko::controller {
class DeviceLogin;
}

namespace zelko::monitor {

class HealthDot;
class CanvasImage;
class MainWindow;

struct HealthProbe {
  ServerHealthStatus status;
  std::string detail;
};

class GuiState {
 public:
  // Creates the window ("ZELKO Client", 760 x 760, fixed) with its close interceptor.
  GuiState(QApplication* app, MonitorSeams seams);
  // Ends a running login, closes quit and waits for every background task.
  ~GuiState();
  GuiState(const GuiState&) = delete;
  GuiState& operator=(const GuiState&) = delete;

  QApplication* app;
  MainWindow* window;

  std::mutex healthMu;
  ServerHealthStatus healthStatus = ServerHealthStatus::Unknown;
  std::string healthDetail = "Waiting for the first health probe.";
  HealthDot* healthDot = nullptr;
  QLabel* healthTitle = nullptr;
  QLabel* healthMessage = nullptr;
  QPushButton* serverBtn = nullptr;

  QLabel* cliStatus = nullptr;
  QLabel* controllerStatus = nullptr;
  CanvasImage* controllerQR = nullptr;  // replaced on the UI thread only
  QWidget* controllerQRBox = nullptr;
  QLabel* hostStatus = nullptr;
  CanvasImage* hostQR = nullptr;
  QWidget* hostQRBox = nullptr;
  QWidget* hostBadgeBox = nullptr;
  QLabel* modelBridgeStatus = nullptr;

  QLabel* controllerModeValue = nullptr;
  QLabel* serverFrontendValue = nullptr;
  QPushButton* serverFrontendBtn = nullptr;
  QWidget* serverActions = nullptr;

  std::mutex failoverMu;
  QLabel* failoverValue = nullptr;

  QuitChannel quit;

  QSystemTrayIcon* tray = nullptr;
  QMenu* trayMenu = nullptr;

  MonitorSeams seams;
  TaskGroup tasks;

  // --- window, tray, notifications ---
  // Sets the window content (header, desktop panel, health panel, footer) and,
  // where the desktop has a tray, the tray icon and menu.
  void buildUI(const QIcon& icon);
  QMenu* buildTrayMenu();
  void notify(const QString& title, const QString& content);
  void openClient();
  void minimiseToTray();
  // The close interceptor: hide (or minimise without a tray), never quit.
  void onWindowClose();
  // Runs fn on the UI thread without waiting.
  void post(std::function<void()> fn);

  // --- server health and failover ---
  QWidget* buildHealthPanel();
  HealthProbe probeServerHealth() const;
  std::string probeFailoverStatus() const;
  void refreshHealthStatus();
  void updateHealthStatus(ServerHealthStatus status, const std::string& detail);
  void refreshFailoverStatus();
  // Probes until quit is closed: health every healthInterval, failover every
  // failoverInterval.
  void monitorHealth();
  void stopServer();
  void restartServer();
  void openExternalLogs();
  std::string healthAddress() const;

  // --- desktop panel and client actions ---
  QWidget* buildDesktopPanel();
  void refreshControllerMode();
  std::optional<std::string> installedCLI() const;
  void installCLI();
  void openCLI();
  void startCLISupervisorPairing();
  void openServerFrontend();
  void openServerInstaller();
  void setDesktopStatus(const QString& text);

  // --- Controller device login ---
  // Starts a login unless one is running; returns at once.
  void beginControllerLogin();
  bool loginActive() const;
  void setControllerLoginStatus(const std::string& text);
  void showControllerQR(const std::string& png, const std::string& text);

  // --- host control and the model bridge (not part of this build yet) ---
  void pairControllerWithHost();
  void stopHostControl();
  void refreshHostBadges();
  void enableModelBridge();
  void disableModelBridge();
  void openCPAManager();
  void setHostStatus(const QString& text);
  void setModelBridgeStatus(const QString& text);

 private:
  void setServerButtonStopped(bool stopped);
  void runServerCommand(const char* verb, const char* okText, const char* failText);

  // Receiver of posted functions; destroyed before the widgets so that nothing
  // posted late runs against a half-destroyed state.
  std::unique_ptr<QObject> uiAnchor_;
  std::unique_ptr<MainWindow> windowOwner_;
  std::unique_ptr<controller::DeviceLogin> login_;
  // Cancelled when the state ends, so that a long task (an npm install, an account
  // request) stops instead of keeping the program from exiting.
  Context lifetime_ = Context::withCancel(Context::background());
  bool serverBtnRestarts_ = false;  // UI thread only
};

}  // namespace zelko::monitor
