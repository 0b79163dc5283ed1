#pragma once
// The Controller device login's part of the window: its status line, the box that
// holds the login QR, and the "Connect Controller by QR" button. The login itself runs
// in the controller library; at most one runs at a time.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "monitor/section.h"
#include "monitor/status_line.h"

class QLabel;
class QPushButton;
class QWidget;

namespace zelko::controller {
class DeviceLogin;
}

namespace zelko::monitor {

class CanvasImage;

// A status line of the login as it is shown: a plain sentence for each failure, and the
// login's own line (with its addresses and causes) as the details; other lines are
// shown as they are, without details.
std::pair<std::string, std::string> plainLoginStatus(const std::string& text);

class ControllerLoginView : public Section {
 public:
  // afterApproval runs on the login's thread once an approved login has been saved,
  // unless the seams' login settings bring their own.
  ControllerLoginView(const SectionContext& ctx, std::function<void()> afterApproval);
  ~ControllerLoginView() override;

  // The status line over the QR box, and the button for the panel's action grid.
  QWidget* block() const { return block_; }
  QPushButton* connectButton() const { return connectBtn_; }

  // Begins the first login.
  void start() override { beginControllerLogin(); }
  // Cancels a running login and waits for it.
  void stop() override;

  // Starts a login unless one is running; returns at once. UI thread.
  void beginControllerLogin();
  bool loginActive() const;
  void setControllerLoginStatus(const std::string& text);
  // Replaces the box's QR image and sets the status line, on the UI thread.
  void showControllerQR(const std::string& png, const std::string& text);

  // The widgets, for the UI thread. qr() is the current image, or nullptr before the first.
  QLabel* status() const { return status_.label(); }
  QLabel* details() const { return details_; }
  QPushButton* detailsButton() const { return detailsBtn_; }
  QWidget* qrBox() const { return qrBox_; }
  CanvasImage* qr() const { return qr_; }

 private:
  std::function<void()> afterApproval_;
  StatusLine status_;
  QWidget* qrBox_;
  QWidget* block_;
  QPushButton* connectBtn_;
  QPushButton* detailsBtn_;
  QLabel* details_;
  CanvasImage* qr_ = nullptr;  // replaced on the UI thread only
  // Its own lock guards whether a login runs.
  std::unique_ptr<controller::DeviceLogin> login_;
};

}  // namespace zelko::monitor
