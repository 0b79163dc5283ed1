#include "monitor/host_control_section.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "controller/qr_png.h"
#include "controller/session.h"
#include "host/runtime.h"
#include "monitor/canvas.h"
#include "monitor/host_approval.h"

namespace zelko::monitor {
namespace {

constexpr auto pairingDeadline = std::chrono::seconds(20);
constexpr auto badgeRefreshDeadline = std::chrono::seconds(15);
constexpr int pairingQRSize = 220;

void clearLayout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

// Check box texts are not markup, but "&" marks a shortcut: keep it as a character.
QString literalButtonText(const std::string& text) { return QString::fromStdString(text).replace("&", "&&"); }

}  // namespace

HostControlSection::HostControlSection(const SectionContext& ctx)
    : Section(ctx),
      status_(ctx.ui, "Host control is off. Pair it only when you want the Controller to use this OS.", "hostStatus") {
  qrBox_ = centringBox();
  qrBox_->setObjectName("hostQRBox");
  badgeBox_ = new QWidget;
  badgeBox_->setObjectName("hostBadgeBox");
  auto* badges = new QVBoxLayout(badgeBox_);
  badges->setContentsMargins(0, 0, 0, 0);
  auto* note = new QLabel;
  note->setTextFormat(Qt::PlainText);
  note->setText("Host badge controls appear after pairing.");
  badges->addWidget(note);
  auto* column = new QVBoxLayout;
  column->addWidget(status_.label());
  column->addWidget(qrBox_);
  column->addWidget(badgeBox_);
  block_ = padded(column);

  buttons_ = {
      pushButton("Pair Controller with Host", [this] { pairControllerWithHost(); }),
      pushButton("Stop Host Control", [this] { stopHostControl(); }),
      pushButton("Refresh Host Badges", [this] { refreshHostBadges(); }),
  };
}

HostControlSection::~HostControlSection() {
  std::shared_ptr<host::HostRuntime> runtime;
  {
    std::lock_guard lock(holderMu_);
    runtime = std::move(active_);
  }
  if (runtime) runtime->close();
}

void HostControlSection::stop() {
  std::shared_ptr<host::HostRuntime> runtime;
  {
    // A pairing in progress keeps the holder; it ends with the monitor's lifetime and
    // its runtime is closed with the section.
    std::unique_lock lock(holderMu_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    runtime = std::move(active_);
    paired_ = false;
  }
  if (runtime) runtime->close();
}

std::shared_ptr<host::HostRuntime> HostControlSection::activeRuntime() {
  std::lock_guard lock(holderMu_);
  return active_;
}

void HostControlSection::pairControllerWithHost() {
  auto session = ctx_.seams.loadSession ? ctx_.seams.loadSession() : controller::loadControllerSession();
  if (!session) {
    setHostStatus("Connect this desktop to ZELKO Controller by QR before pairing host access.");
    return;
  }
  setHostStatus("Registering host DVE and obtaining a one-time Controller pairing…");
  const auto press = ++presses_;
  ++pairings_;
  ctx_.tasks.start([this, session = *session, press] {
    runPairing(session, press);
    --pairings_;
  });
}

void HostControlSection::runPairing(const controller::ControllerSession& session, std::uint64_t press) {
  std::shared_ptr<host::HostRuntime> created;
  Result<host::HostPairing> outcome = fail("host pairing did not run");
  bool undone = false;
  {
    std::lock_guard lock(holderMu_);
    // Stop was pressed after this Pair: the pairing is not wanted any more.
    if (stoppedAfter(press)) return;
    if (active_) {
      active_->close();  // waits for the deregistration
      active_.reset();
      paired_ = false;
    }
    auto runtime = host::HostRuntime::create(ctx_.lifetime, session, ctx_.seams.hostSettings);
    if (!runtime) {
      outcome = std::unexpected(runtime.error());
    } else {
      created = *runtime;
      created->setCallbacks(
          [this](const Context& ctx, const std::string& capability, const std::string& detail) {
            return approveHostAction(ctx, capability, detail);
          },
          [this](const std::string& text) { setStatus(text); },
          [this](const std::vector<host::DVEBadge>& badges) { showHostBadges(badges); });
      if (auto started = created->start(ctx_.lifetime); !started) {
        outcome = std::unexpected(started.error());
      } else {
        outcome = created->pair(Context::withTimeout(ctx_.lifetime, pairingDeadline));
      }
      if (outcome && stoppedAfter(press)) {
        undone = true;
      } else if (outcome) {
        active_ = created;
        activePress_ = press;
        paired_ = true;
      }
    }
  }
  if (undone) {
    // A Stop pressed while this pairing ran: it ends here, as if it had waited.
    created->close();
    setStatus("Host control stopped and the OS DVE was deregistered.");
    return;
  }
  if (!outcome) {
    if (created) created->close();
    setStatus("Host pairing failed: " + outcome.error().message());
    return;
  }
  showPairingQR(*outcome, press);
}

void HostControlSection::showPairingQR(const host::HostPairing& pairing, std::uint64_t press) {
  const std::string payload = host::pairingQRPayload(pairing);
  if (payload.empty()) {
    setHostStatus("Host pairing was created but its QR payload could not be encoded.");
    return;
  }
  auto png = controller::renderQRPNG(payload, pairingQRSize);
  if (!png) {
    setHostStatus("Host pairing was created but its QR image could not be rendered.");
    return;
  }
  ctx_.post([this, png = *png, press] {
    // Posted before a Stop that the UI thread has handled since: the QR stays away.
    if (stoppedAfter(press)) return;
    auto* image = new CanvasImage(QByteArray(png.data(), static_cast<qsizetype>(png.size())),
                                  "controller-host-pairing-qr.png", QSize(180, 180));
    clearLayout(qrBox_->layout());
    qrBox_->layout()->addWidget(image);
    qr_ = image;
    qrBox_->update();
    status_.label()->setText(
        "Scan this one-time host pairing QR in ZELKO Controller. Controller commands address session host-shell and "
        "require local approval here.");
  });
}

void HostControlSection::stopHostControl() {
  const auto press = ++presses_;
  lastStop_.store(press);
  setHostStatus("Host control stopped and the OS DVE was deregistered.");
  // The QR of a pairing that is being closed must not be scanned any more.
  clearLayout(qrBox_->layout());
  qr_ = nullptr;
  // The holder is taken in the background: a pairing in progress keeps it until it
  // ends (and then gives it up itself), and the window must not wait for that.
  ctx_.tasks.start([this, press] {
    std::shared_ptr<host::HostRuntime> runtime;
    {
      std::lock_guard lock(holderMu_);
      // A pairing pressed after this Stop stays.
      if (active_ && activePress_ < press) {
        runtime = std::move(active_);
        paired_ = false;
      }
    }
    if (runtime) runtime->close();
  });
}

void HostControlSection::refreshHostBadges() {
  ctx_.tasks.start([this] {
    auto runtime = activeRuntime();
    if (!runtime) {
      setStatus("Pair Controller with Host before refreshing host badges.");
      return;
    }
    setStatus("Refreshing host DVE badges…");
    auto ctx = Context::withTimeout(ctx_.lifetime, badgeRefreshDeadline);
    if (auto st = runtime->refreshBadges(ctx); !st) {
      setStatus("Host badge refresh failed: " + st.error().message());
      return;
    }
    if (auto st = runtime->syncRegistration(ctx); !st) {
      setStatus("Host badges refreshed, but synchronization failed: " + st.error().message());
      return;
    }
    setStatus("Host badges refreshed and synchronized.");
  });
}

bool HostControlSection::approveHostAction(const Context& ctx, const std::string& capability,
                                           const std::string& detail) {
  return askHostApproval(ctx_, ctx, capability, detail, ctx_.seams.hostApprovalTimeout);
}

void HostControlSection::showHostBadges(const std::vector<host::DVEBadge>& badges) {
  ctx_.post([this, badges] {
    auto* layout = badgeBox_->layout();
    clearLayout(layout);
    if (badges.empty()) {
      layout->addWidget(new QLabel("No host DVE badges are available from this gateway."));
    } else {
      layout->addWidget(new QLabel("Host DVE badges (enabled badges supply host capabilities):"));
      for (const auto& badge : badges) {
        std::string text = badge.NFTTokenID;
        if (!badge.Capabilities.empty()) {
          text += " — ";
          for (std::size_t i = 0; i < badge.Capabilities.size(); ++i) {
            if (i > 0) text += ", ";
            text += badge.Capabilities[i];
          }
        }
        auto* box = new QCheckBox(literalButtonText(text));
        box->setObjectName(QString::fromStdString("hostBadge:" + badge.NFTTokenID));
        // The initial state is set before the change handler exists: it is not a change.
        box->setChecked(badge.Active);
        QObject::connect(box, &QCheckBox::toggled, box,
                         [this, id = badge.NFTTokenID](bool checked) { toggleBadge(id, checked); });
        layout->addWidget(box);
      }
    }
    badgeBox_->update();
  });
}

void HostControlSection::toggleBadge(const std::string& id, bool active) {
  ctx_.tasks.start([this, id, active] {
    auto runtime = activeRuntime();
    if (!runtime) {
      setStatus("Host control is not paired.");
      return;
    }
    if (auto st = runtime->setBadgeActive(id, active); !st) {
      setStatus("Could not update host badge: " + st.error().message());
    }
  });
}

}  // namespace zelko::monitor
