#include "bridge_runtime/runtime_slot.h"

#include <chrono>

namespace zelko::bridge {

namespace {

// How often a waiting enable looks at its own context.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

std::string noSessionLine(const std::string& address) {
  return "Model bridge running at " + address +
         " (connect Controller by QR to also reach it from a remote Supervisor)";
}

}  // namespace

ModelBridgeRuntimeSlot::~ModelBridgeRuntimeSlot() { stop(); }

Result<std::shared_ptr<ModelBridgeRuntime>> ModelBridgeRuntimeSlot::ensure(const Context& ctx, StatusCallback status,
                                                                           const RuntimeSeams& seams) {
  std::shared_ptr<ModelBridgeRuntime> existing;
  std::shared_ptr<ModelBridgeRuntime> dead;
  Context startCtx = Context::withCancel(ctx);
  {
    std::unique_lock lock(mu_);
    if (auto err = ctx.err()) return std::unexpected(*err);
    const auto stopsBefore = stops_;
    // Another enable is building the runtime: wait for it, then use what it built.
    while (starting_) {
      if (auto err = ctx.err()) return std::unexpected(*err);
      settled_.wait_for(lock, kWaitSlice);
    }
    // A disable (or the monitor's end) came after this enable: it must not bring the
    // bridge back.
    if (stops_ != stopsBefore) return fail("the model bridge was stopped meanwhile", ErrorKind::canceled);
    if (current_ && current_->addr().empty()) {
      // Its bridge has ended by itself: nothing of it can be used again.
      dead = std::move(current_);
    }
    existing = current_;
    if (!existing) {
      starting_ = true;
      startCtx_ = startCtx;
    }
  }
  if (dead) dead->Stop();
  if (existing) {
    reuse(ctx, *existing, std::move(status), seams);
    return existing;
  }

  auto relay = std::make_shared<StatusRelay>(std::move(status));
  auto built = build(startCtx, relay, seams);
  {
    std::lock_guard lock(mu_);
    if (built) current_ = *built;
    starting_ = false;
    startCtx_.reset();
  }
  settled_.notify_all();
  return built;
}

void ModelBridgeRuntimeSlot::reuse(const Context& ctx, ModelBridgeRuntime& runtime, StatusCallback status,
                                   const RuntimeSeams& seams) {
  runtime.setStatus(std::move(status));
  const std::string address = runtime.addr();
  auto session = seams.loadSession();
  if (!session) {
    // Nothing new to start; the line says where the bridge is instead of leaving the
    // enable's "Starting…" in place.
    runtime.report(noSessionLine(address));
    return;
  }
  if (runtime.ensureTunnel(ctx, session->gateway, session->token) == ModelBridgeRuntime::TunnelOutcome::present) {
    runtime.report("Model bridge running at " + address + "; tunnel already started");
  }
}

Result<std::shared_ptr<ModelBridgeRuntime>> ModelBridgeRuntimeSlot::build(const Context& ctx,
                                                                          const std::shared_ptr<StatusRelay>& status,
                                                                          const RuntimeSeams& seams) {
  const auto report = [&status](const std::string& line) { status->report(line); };

  auto model = std::make_unique<ModelBridge>(StatusRelay::forwarder(status), seams.model);
  auto address = model->Start();
  if (!address) return fail("start model bridge", address.error());
  const auto credentials = model->ManagementCredentials();

  auto dir = seams.cpamp.installDir();
  if (!dir) {
    model->Stop();
    return fail("resolve CPAMP install directory", dir.error());
  }

  if (auto installed = seams.cpamp.install(ctx, *dir, credentials.baseURL, credentials.key, report); !installed) {
    report("CPA Manager Plus install failed: " + installed.error().message());
  }

  std::shared_ptr<CPAMPRecord> cpamp;
  std::string adminKey;
  if (seams.cpamp.installed(*dir)) {
    if (auto key = seams.cpamp.ensureAdminKey(*dir)) adminKey = std::move(*key);
    cpamp = seams.cpamp.newProcess(*dir);
    if (auto started = cpamp->Start(ctx); !started) {
      report("CPA Manager Plus did not start: " + started.error().message());
    } else {
      report("CPA Manager Plus ready at " + cpamp->URL() + " — admin key: " + adminKey +
             " (copy this to log in, shown once)");
    }
  }

  auto runtime = std::make_shared<ModelBridgeRuntime>(status, std::move(model), std::move(cpamp), std::move(adminKey),
                                                      seams.resolveTunnel, seams.tunnelTimings);
  if (auto session = seams.loadSession(); !session) {
    report(noSessionLine(*address));
  } else {
    runtime->ensureTunnel(ctx, session->gateway, session->token);
  }
  return runtime;
}

bool ModelBridgeRuntimeSlot::stop() {
  std::shared_ptr<ModelBridgeRuntime> runtime;
  {
    std::unique_lock lock(mu_);
    ++stops_;
    if (starting_) {
      // The start's installer, health checks and gateway calls end with its context;
      // what it has built lands in the slot and is taken below.
      if (startCtx_) startCtx_->cancel();
      settled_.wait(lock, [this] { return !starting_; });
    }
    runtime = std::move(current_);
  }
  if (!runtime) return false;
  runtime->Stop();
  return true;
}

std::shared_ptr<ModelBridgeRuntime> ModelBridgeRuntimeSlot::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

ModelBridgeRuntimeSlot& modelBridgeRuntimeSlot() {
  // Never destroyed: the process may end with threads of a runtime still reporting.
  static auto* slot = new ModelBridgeRuntimeSlot;
  return *slot;
}

Result<std::shared_ptr<ModelBridgeRuntime>> ensureModelBridgeRunning(const Context& ctx, StatusCallback status,
                                                                     const RuntimeSeams& seams) {
  return modelBridgeRuntimeSlot().ensure(ctx, std::move(status), seams);
}

bool stopModelBridgeRuntime() { return modelBridgeRuntimeSlot().stop(); }

}  // namespace zelko::bridge
