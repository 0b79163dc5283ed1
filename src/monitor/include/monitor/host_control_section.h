#pragma once
// Host control's part of the desktop panel: its status line, the box for the pairing
// QR, the box for the badge rows, and its three buttons. It holds the one active host
// runtime (activeHostRuntime): pairing, stopping, badge refreshes and badge toggles go
// through that holder, one at a time; every one of them runs in a background task.
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/badges.h"
#include "host/pairing.h"
#include "monitor/section.h"
#include "monitor/status_line.h"

class QLabel;
class QPushButton;
class QWidget;

namespace zelko::controller {
struct ControllerSession;
}
namespace zelko::host {
class HostRuntime;
}

namespace zelko::monitor {

class CanvasImage;

class HostControlSection : public Section {
 public:
  explicit HostControlSection(const SectionContext& ctx);
  // Closes an active runtime (which deregisters the host).
  ~HostControlSection() override;

  // The status line, QR box and badge box, placed below the panel's action grid.
  QWidget* block() const { return block_; }
  // "Pair Controller with Host", "Stop Host Control", "Refresh Host Badges", in the
  // order the panel's action grid shows them.
  std::vector<QPushButton*> actionButtons() const { return buttons_; }

  // Ends host control when the monitor ends, unless a pairing holds the runtime (the
  // runtime then goes with the section).
  void stop() override;

  void pairControllerWithHost();
  void stopHostControl();
  void refreshHostBadges();
  void setHostStatus(const QString& text) { status_.set(text); }
  // Asks the person at the desktop; false without an answer in time. Background threads.
  bool approveHostAction(const Context& ctx, const std::string& capability, const std::string& detail);
  // Replaces the badge rows (posted to the UI thread).
  void showHostBadges(const std::vector<host::DVEBadge>& badges);

  // The active runtime, or nullptr when host control is not paired.
  std::shared_ptr<host::HostRuntime> activeRuntime();
  // Without waiting for the holder (a pairing holds it for up to 20 s): whether a
  // runtime is paired, and whether a pairing is under way. Any thread.
  bool paired() const { return paired_.load(); }
  bool pairing() const { return pairings_.load() > 0; }

  // The widgets, for the UI thread. qr() is the current pairing QR, or nullptr.
  QLabel* status() const { return status_.label(); }
  QWidget* qrBox() const { return qrBox_; }
  QWidget* badgeBox() const { return badgeBox_; }
  CanvasImage* qr() const { return qr_; }

 private:
  void runPairing(const controller::ControllerSession& session, std::uint64_t press);
  void showPairingQR(const host::HostPairing& pairing, std::uint64_t press);
  // Whether a Stop was pressed after the press numbered `press` (any thread).
  bool stoppedAfter(std::uint64_t press) const { return lastStop_.load() > press; }
  void toggleBadge(const std::string& id, bool active);
  void setStatus(const std::string& text) { status_.set(QString::fromStdString(text)); }

  StatusLine status_;
  QWidget* qrBox_;
  QWidget* badgeBox_;
  QWidget* block_;
  CanvasImage* qr_ = nullptr;  // replaced on the UI thread only
  std::vector<QPushButton*> buttons_;

  // activeHostRuntime: held for the whole of a pairing attempt.
  std::mutex holderMu_;
  std::shared_ptr<host::HostRuntime> active_;
  // Pair and Stop act in the order they were pressed, although their work runs in
  // tasks that may take the holder in another order: presses are numbered on the UI
  // thread, a Stop undoes only pairings pressed before it, and a pairing pressed
  // before a Stop is never kept (nor its QR shown).
  std::uint64_t presses_ = 0;  // UI thread
  std::atomic<std::uint64_t> lastStop_{0};
  std::uint64_t activePress_ = 0;  // under holderMu_: the press that paired active_
  std::atomic<bool> paired_{false};  // follows active_
  std::atomic<int> pairings_{0};
};

}  // namespace zelko::monitor
