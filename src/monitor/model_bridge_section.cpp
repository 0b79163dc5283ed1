#include "monitor/model_bridge_section.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "bridge_runtime/runtime_slot.h"
#include "controller/session.h"
#include "monitor/button_gate.h"
#include "monitor/canvas.h"
#include "monitor/terminal_and_browser.h"

namespace zelko::monitor {

namespace {

// Long enough for a first install of CPA Manager Plus; an installer or health check
// still running then is cancelled.
constexpr std::chrono::seconds kEnableLimit{300};

}  // namespace

ModelBridgeSection::ModelBridgeSection(const SectionContext& ctx)
    : Section(ctx),
      status_(ctx.ui, "Starting the model bridge and CPA Manager Plus…", "modelBridgeStatus"),
      enables_(Context::withCancel(ctx.lifetime)) {
  auto* buttons = new QGridLayout;
  buttons->setSpacing(paddingPx());
  enableBtn_ = pushButton("Enable Model Bridge", [this] { enableModelBridge(); });
  disableBtn_ = pushButton("Disable Model Bridge", [this] { disableModelBridge(); });
  cpaBtn_ = pushButton("Open CPA Manager", [this] { openCPAManager(); });
  buttons->addWidget(enableBtn_, 0, 0);
  buttons->addWidget(disableBtn_, 0, 1);
  buttons->addWidget(cpaBtn_, 0, 2);
  for (int i = 0; i < 3; ++i) buttons->setColumnStretch(i, 1);

  // Spaced like the rest of the panel's column, so the block reads as two of its rows.
  block_ = new QWidget;
  auto* column = new QVBoxLayout(block_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(paddingPx());
  column->addLayout(buttons);
  column->addWidget(padded(status_.label()));
}

QString ModelBridgeSection::adminKeyHelp() const {
  // The key is shown once in the status line; the file keeps it for later logins.
  std::string where = "zelko-client/cpamp/secrets/cpamp-admin-key in your configuration folder";
  if (auto dir = controller::clientConfigDir(ctx_.seams.env ? *ctx_.seams.env : systemEnv())) {
    where = (*dir / "cpamp" / "secrets" / "cpamp-admin-key").string();
  }
  return QString::fromStdString("The admin key is also kept, readable only by you, in " + where + ".");
}

void ModelBridgeSection::start() { enableModelBridge(); }

void ModelBridgeSection::stop() {
  enables_.cancel();
  bridge::stopModelBridgeRuntime();
  // An enable cancelled just before it reached the slot may still have built a runtime.
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return runningEnables_ == 0; });
  lock.unlock();
  bridge::stopModelBridgeRuntime();
}

// The buttons' first line is set at once (they run on the UI thread), so that it always
// comes before the task's lines and is never merged away with them.
void ModelBridgeSection::enableModelBridge() {
  status_.label()->setText("Starting model bridge…");
  {
    std::lock_guard lock(mu_);
    ++runningEnables_;
  }
  ++starting_;
  refreshAvailability();
  ctx_.tasks.start([this] {
    auto ctx = Context::withTimeout(enables_, kEnableLimit);
    auto runtime = bridge::ensureModelBridgeRunning(
        ctx, [this](const std::string& line) { setStatus(line); }, ctx_.seams.bridgeRuntime);
    on_ = runtime.has_value();
    --starting_;
    ctx_.post([this] { refreshAvailability(); });
    // A cancelled enable was overtaken by a disable or by the monitor's end, which say
    // what happened themselves.
    if (!runtime && !runtime.error().is(ErrorKind::canceled)) {
      setStatus("Model bridge failed to start: " + runtime.error().message());
    }
    // The bridge and the tunnel do not depend on it from here on.
    ctx.cancel();
    // Let go of the runtime before counting this enable as done: one that a stop took
    // meanwhile ends here with its threads, not after the monitor has gone.
    runtime = fail("done");
    std::lock_guard lock(mu_);
    --runningEnables_;
    idle_.notify_all();
  });
}

void ModelBridgeSection::disableModelBridge() {
  status_.label()->setText("Stopping model bridge…");
  on_ = false;
  refreshAvailability();
  ctx_.tasks.start([this] {
    setStatus(bridge::stopModelBridgeRuntime() ? "Model bridge stopped." : "Model bridge is not running.");
  });
}

void ModelBridgeSection::refreshAvailability() {
  const bool starting = starting_.load() > 0;
  const bool on = on_.load();
  // Enable always applies: on a running bridge it adds the tunnel once a Controller
  // session exists.
  gateButton(disableBtn_, on || starting ? "" : "The model bridge is not running.");
  gateButton(cpaBtn_, on ? "" : "CPA Manager Plus runs with the model bridge: enable the model bridge first.");
}

void ModelBridgeSection::openCPAManager() {
  // In a task: asking whether the tool runs waits for its lock, which a stop in
  // progress holds while an owned child ends.
  ctx_.tasks.start([this] {
    auto runtime = bridge::modelBridgeRuntimeSlot().current();
    auto cpamp = runtime ? runtime->cpamp() : nullptr;
    if (!cpamp || !cpamp->Running()) {
      setStatus("CPA Manager Plus is not running yet.");
      return;
    }
    LaunchContext lc{ctx_.seams.runner, ctx_.seams.env, ctx_.seams.environment(), ctx_.seams.os};
    if (auto opened = openURL(lc, cpamp->URL()); !opened) {
      setStatus("Could not open CPA Manager Plus: " + opened.error().message());
    }
  });
}

}  // namespace zelko::monitor
