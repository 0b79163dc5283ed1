#include "monitor/controller_login_view.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "controller/device_login.h"
#include "monitor/canvas.h"

namespace zelko::monitor {

namespace {

struct PlainFailure {
  std::string_view prefix;  // how the login's own line begins
  const char* plain;        // what a person is told instead
};

// The login's failures as a newcomer can act on them; the line itself, with its
// addresses and transport errors, stays available under "Show details".
constexpr PlainFailure kPlainFailures[] = {
    {"Could not create Controller QR: ",
     "ZELKO Controller could not be reached to make a login QR. Check this computer's internet connection, then "
     "select Connect Controller by QR to try again."},
    {"Controller connection check failed: ",
     "The connection to ZELKO Controller was lost while waiting for the QR to be scanned. Select Connect Controller "
     "by QR to try again."},
    {"Controller connection unavailable: ",
     "This client is set to a ZELKO Controller address it does not trust, so no login QR was made."},
    {"Could not render Controller QR: ", "The login QR could not be drawn. Select Connect Controller by QR to try again."},
    {"Controller approved this device, but saving its session failed: ",
     "ZELKO Controller approved this device, but the login could not be saved on this computer."},
};

}  // namespace

std::pair<std::string, std::string> plainLoginStatus(const std::string& text) {
  for (const auto& f : kPlainFailures) {
    if (text.starts_with(f.prefix)) return {f.plain, text};
  }
  return {text, ""};
}

ControllerLoginView::ControllerLoginView(const SectionContext& ctx, std::function<void()> afterApproval)
    : Section(ctx),
      afterApproval_(std::move(afterApproval)),
      status_(ctx.ui, "Creating a Controller QR…", "controllerStatus") {
  qrBox_ = centringBox();
  qrBox_->setObjectName("controllerQRBox");
  detailsBtn_ = new QPushButton("Show details");
  detailsBtn_->setObjectName("controllerDetailsBtn");
  detailsBtn_->setFlat(true);
  detailsBtn_->setVisible(false);
  details_ = wrappedLabel("");
  details_->setObjectName("controllerDetails");
  details_->setTextFormat(Qt::PlainText);
  details_->setVisible(false);
  QObject::connect(detailsBtn_, &QPushButton::clicked, details_, [this] {
    const bool show = !details_->isVisible();
    details_->setVisible(show);
    detailsBtn_->setText(show ? "Hide details" : "Show details");
  });
  auto* detailsRow = new QHBoxLayout;
  detailsRow->addWidget(detailsBtn_);
  detailsRow->addStretch(1);
  auto* column = new QVBoxLayout;
  column->addWidget(status_.label());
  column->addLayout(detailsRow);
  column->addWidget(details_);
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
  auto [plain, details] = plainLoginStatus(text);
  status_.set(QString::fromStdString(plain));
  ctx_.post([this, details = QString::fromStdString(details)] {
    details_->setText(shownText(details));
    detailsBtn_->setVisible(!details.isEmpty());
    if (details.isEmpty()) {
      details_->setVisible(false);
      detailsBtn_->setText("Show details");
    }
  });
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
