#pragma once
// The desktop panel, the upper half of the window: the account mode and the server
// frontend it gives, the product's CLI, and the server's frontend and installer, all
// reporting into the panel's status line (the CLI STATUS card). It also places the
// Controller login view, host control and the model bridge, which own their widgets.
#include <QString>
#include <optional>
#include <string>

#include "common/error.h"
#include "monitor/section.h"
#include "monitor/status_line.h"

class QLabel;
class QPushButton;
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

  // Looks up the account mode in a task.
  void start() override;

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
  QWidget* panel_;
  QLabel* modeValue_;
  QLabel* frontendValue_;
  QPushButton* frontendBtn_;
};

}  // namespace zelko::monitor
