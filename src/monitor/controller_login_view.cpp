// The Controller device login's side in the window: its status line and QR box.
#include <QBoxLayout>
#include <QLabel>

#include "controller/device_login.h"
#include "monitor/canvas.h"
#include "monitor/gui_state.h"

namespace zelko::monitor {

void GuiState::beginControllerLogin() {
  // Made on the first begin (always on the UI thread): a login runner that never
  // started must not be stopped, as stopping it would cancel the process-wide
  // background context instead of a login of its own.
  if (!login_) {
    controller::DeviceLoginView view;
    view.setStatus = [this](const std::string& text) { setControllerLoginStatus(text); };
    view.showQR = [this](const std::string& png, const std::string& text) { showControllerQR(png, text); };
    controller::DeviceLoginSettings settings = seams.loginSettings;
    if (!settings.afterApproval) settings.afterApproval = [this](const Context&) { refreshControllerMode(); };
    login_ = std::make_unique<controller::DeviceLogin>(std::move(view), std::move(settings));
  }
  login_->begin();
}

bool GuiState::loginActive() const { return login_ && login_->active(); }

void GuiState::setControllerLoginStatus(const std::string& text) {
  QLabel* label = controllerStatus;
  if (label == nullptr) return;
  post([label, text] { label->setText(QString::fromStdString(text)); });
}

void GuiState::showControllerQR(const std::string& png, const std::string& text) {
  QWidget* box = controllerQRBox;
  QLabel* label = controllerStatus;
  post([this, box, label, png, text] {
    if (box != nullptr) {
      auto* image = new CanvasImage(QByteArray(png.data(), static_cast<qsizetype>(png.size())),
                                    "controller-login-qr.png", QSize(180, 180));
      image->setFixedSize(180, 180);
      // The new image is the box's only object.
      while (auto* item = box->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
      }
      box->layout()->addWidget(image);
      controllerQR = image;
      box->update();
    }
    if (label != nullptr) label->setText(QString::fromStdString(text));
  });
}

}  // namespace zelko::monitor
