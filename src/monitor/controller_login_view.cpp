#include "monitor/controller_login_view.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "controller/device_login.h"
#include "monitor/canvas.h"

namespace zelko::monitor {

ControllerLoginView::ControllerLoginView(const SectionContext& ctx, std::function<void()> afterApproval)
    : Section(ctx),
      afterApproval_(std::move(afterApproval)),
      status_(ctx.ui, "Creating a Controller QR…", "controllerStatus") {
  qrBox_ = centringBox();
  qrBox_->setObjectName("controllerQRBox");
  auto* column = new QVBoxLayout;
  column->addWidget(status_.label());
  column->addWidget(qrBox_);
  block_ = padded(column);
  connectBtn_ = pushButton("Connect Controller by QR", [this] { beginControllerLogin(); });
}

ControllerLoginView::~ControllerLoginView() = default;

void ControllerLoginView::stop() {
  if (login_) login_->stop();
}

void ControllerLoginView::beginControllerLogin() {
  // Made on the first begin (always on the UI thread): a login runner that never
  // started must not be stopped, as stopping it would cancel the process-wide
  // background context instead of a login of its own.
  if (!login_) {
    controller::DeviceLoginView view;
    view.setStatus = [this](const std::string& text) { setControllerLoginStatus(text); };
    view.showQR = [this](const std::string& png, const std::string& text) { showControllerQR(png, text); };
    controller::DeviceLoginSettings settings = ctx_.seams.loginSettings;
    if (!settings.afterApproval) {
      settings.afterApproval = [this](const Context&) {
        if (afterApproval_) afterApproval_();
      };
    }
    login_ = std::make_unique<controller::DeviceLogin>(std::move(view), std::move(settings));
  }
  login_->begin();
}

bool ControllerLoginView::loginActive() const { return login_ && login_->active(); }

void ControllerLoginView::setControllerLoginStatus(const std::string& text) {
  status_.set(QString::fromStdString(text));
}

void ControllerLoginView::showControllerQR(const std::string& png, const std::string& text) {
  ctx_.post([this, png, text] {
    auto* image = new CanvasImage(QByteArray(png.data(), static_cast<qsizetype>(png.size())),
                                  "controller-login-qr.png", QSize(180, 180));
    image->setFixedSize(180, 180);
    // The new image is the box's only object.
    while (auto* item = qrBox_->layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    qrBox_->layout()->addWidget(image);
    qr_ = image;
    qrBox_->update();
    status_.label()->setText(shownText(text));
  });
}

}  // namespace zelko::monitor
