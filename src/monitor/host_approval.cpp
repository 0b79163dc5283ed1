#include "monitor/host_approval.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "host/approval_text.h"

namespace zelko::monitor {
namespace {

// Shared by the waiting thread and the dialog on the UI thread.
struct PendingApproval {
  std::mutex mu;
  std::condition_variable changed;
  std::optional<bool> answer;
  bool settled = false;        // the waiter has decided; later answers have no effect
  QPointer<QMessageBox> box;   // UI thread only
};

void openDialog(QWidget* window, const std::shared_ptr<PendingApproval>& pending, const std::string& capability,
                const std::string& detail) {
  std::size_t hidden = 0;
  const auto shortDetail = host::shortenedDetail(detail, hostApprovalShownBytes, hidden);
  auto* box = new QMessageBox(window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(hostApprovalTitle);
  // What the Controller sent is shown as plain text, with control and direction
  // characters made visible; the shell still receives the text unchanged.
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(host::visibleControlText(capability) + "\n\n" +
                                      host::visibleControlText(shortDetail)));
  if (hidden > 0) {
    box->setInformativeText(QString("%1 more bytes of the input are not shown here; “Show Details…” has the whole input.")
                                .arg(static_cast<qulonglong>(hidden)));
    box->setDetailedText(QString::fromStdString(host::visibleControlText(detail)));
  }
  box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  QObject::connect(box, &QMessageBox::finished, box, [pending, box](int) {
    std::lock_guard lock(pending->mu);
    if (pending->settled || pending->answer) return;
    pending->answer = box->clickedButton() != nullptr && box->standardButton(box->clickedButton()) == QMessageBox::Yes;
    pending->changed.notify_all();
  });
  {
    std::lock_guard lock(pending->mu);
    if (pending->settled) {
      // Timed out before the UI thread got here: nothing to ask any more.
      box->deleteLater();
      return;
    }
  }
  pending->box = box;
  box->open();
}

}  // namespace

bool askHostApproval(const SectionContext& ui, const Context& request, const std::string& capability,
                     const std::string& detail, std::chrono::milliseconds timeout) {
  if (ui.window == nullptr || ui.ui == nullptr) return false;
  auto pending = std::make_shared<PendingApproval>();
  QWidget* window = ui.window;
  ui.post([window, pending, capability, detail] { openDialog(window, pending, capability, detail); });

  auto wake = request.onDone([pending] {
    std::lock_guard lock(pending->mu);
    pending->changed.notify_all();
  });
  bool approved = false;
  bool answered = false;
  {
    std::unique_lock lock(pending->mu);
    pending->changed.wait_for(lock, timeout, [&] { return pending->answer.has_value() || request.done(); });
    answered = pending->answer.has_value();
    approved = pending->answer.value_or(false);
    pending->settled = true;
  }
  if (!answered) {
    // Left open, the dialog could be answered later without effect: close it.
    ui.post([pending] {
      if (pending->box) pending->box->done(QMessageBox::No);
    });
  }
  return approved;
}

}  // namespace zelko::monitor
