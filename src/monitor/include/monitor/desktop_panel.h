#pragma once
// The desktop panel, the upper half of the window: the account mode and the server
// frontend it gives, the product's CLI, and the server's frontend and installer, all
// reporting into the panel's status line (the CLI STATUS card). It also places the
// Controller login view, host control and the model bridge, which own their widgets.
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "monitor/health_status.h"
#include "monitor/section.h"
#include "monitor/status_line.h"

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace zelko::monitor {

class ControllerLoginView;
class HostControlSection;
class ModelBridgeSection;

// The output's last line, or the error's text when the output is blank.
std::string compactCommandError(const std::string& output, const Error& error);

class DesktopPanel : public Section {
 public:
  // The login view goes above the action grid with its button first in the grid; host
  // control's buttons follow in the grid and its block below it; the model bridge last.
  DesktopPanel(const SectionContext& ctx, ControllerLoginView& login, HostControlSection& host,
               ModelBridgeSection& bridge);

  QWidget* widget() const { return panel_; }

  // Where the server's health comes from and where the server installer reports (the
  // health card): set by the window's wiring before start().
  void setServerLinks(std::function<ServerHealthStatus()> status,
                      std::function<void(const QString& text, bool failure)> report) {
    serverStatus_ = std::move(status);
    reportServer_ = std::move(report);
  }

  // Looks up the account mode in a task, and keeps the buttons' availability current.
  void start() override;
  void stop() override;

  // Enables each button of the panel (and of the sections it places) only when its
  // action can apply; a disabled one says why in its tooltip. UI thread.
  void refreshAvailability();

  // Looks up the account mode (10 s at most) and shows it in the two tiles.
  void refreshControllerMode();
  // The full path of "zelko" on the search path.
  std::optional<std::string> installedCLI() const;
  void installCLI();
  void openCLI();
  void startCLISupervisorPairing();
  void openServerFrontend();
  void openServerInstaller();
  void setDesktopStatus(const QString& text) { status_.set(text); }

  // The widgets, for the UI thread.
  QLabel* status() const { return status_.label(); }
  QLabel* controllerModeValue() const { return modeValue_; }
  QLabel* serverFrontendValue() const { return frontendValue_; }
  QPushButton* serverFrontendButton() const { return frontendBtn_; }

 private:
  StatusLine status_;
  ControllerLoginView& login_;
  HostControlSection& host_;
  ModelBridgeSection& bridge_;
  std::function<ServerHealthStatus()> serverStatus_;
  std::function<void(const QString&, bool)> reportServer_;
  QTimer* availability_ = nullptr;
  bool frontendAvailable_ = false;  // UI thread: the account mode has a frontend
  QPushButton* installCliBtn_;
  QPushButton* pairCliBtn_;
  QPushButton* openCliBtn_;
  QPushButton* installServerBtn_;
  QWidget* panel_;
  QLabel* modeValue_;
  QLabel* frontendValue_;
  QPushButton* frontendBtn_;
};

}  // namespace zelko::monitor
