#include "host/runtime.h"

#include "build_stamps.h"

namespace zelko::host {

Result<std::shared_ptr<HostRuntime>> HostRuntime::create(const Context& ctx,
                                                         const controller::ControllerSession& session,
                                                         HostRuntimeSettings settings) {
  if (!settings.client) settings.client = net::newCurlHttpClient({.env = settings.env});
  const Env& env = settings.env ? *settings.env : systemEnv();
  // The look-up is bounded: a gateway that never answers must not hold the pairing,
  // and everything waiting for it, for ever.
  auto lookup = Context::withTimeout(ctx, settings.identityTimeout);
  auto identity = deriveHostDVEIdentity(lookup, session.gateway, session.token, *settings.client, env);
  if (!identity) return std::unexpected(identity.error());
  return std::make_shared<HostRuntime>(std::move(*identity), session, std::move(settings));
}

HostRuntime::HostRuntime(HostDVEIdentity identity, controller::ControllerSession session,
                         HostRuntimeSettings settings)
    : identity_(std::move(identity)),
      session_(std::move(session)),
      settings_(std::move(settings)),
      stop_(Context::withCancel(Context::background())) {
  client_ = settings_.client ? settings_.client : net::newCurlHttpClient({.env = settings_.env});
  if (settings_.platform.empty()) settings_.platform = std::string(stamps::os) + "/" + stamps::arch;
  approve_ = [](const Context&, const std::string&, const std::string&) { return false; };
  status_ = [](const std::string&) {};
  badgesChanged_ = [](const std::vector<DVEBadge>&) {};
}

HostRuntime::~HostRuntime() {
  close();
  joinTasks();
}

void HostRuntime::setCallbacks(ApproveCallback approve, StatusCallback status, BadgesCallback badgesChanged) {
  if (approve) approve_ = std::move(approve);
  if (status) status_ = std::move(status);
  if (badgesChanged) badgesChanged_ = std::move(badgesChanged);
}

const Env& HostRuntime::env() const { return settings_.env ? *settings_.env : systemEnv(); }

std::chrono::system_clock::time_point HostRuntime::now() const {
  return settings_.now ? settings_.now() : std::chrono::system_clock::now();
}

Context HostRuntime::requestContext(const Context& parent) const {
  return Context::withTimeout(parent, settings_.requestTimeout);
}

void HostRuntime::report(const std::string& text) const {
  if (status_) status_(text);
}

Status HostRuntime::start(const Context& ctx) {
  if (auto st = refreshBadges(ctx); !st) return st;
  if (auto st = registerHost(ctx); !st) return st;
  {
    std::lock_guard lock(tasksMu_);
    if (!stop_.done() && !maintenance_.joinable()) maintenance_ = std::thread([this] { maintainRegistration(); });
  }
  report("Host DVE registered; badges are synchronized.");
  return {};
}

void HostRuntime::maintainRegistration() {
  using SteadyClock = std::chrono::steady_clock;
  auto nextHeartbeat = SteadyClock::now() + settings_.heartbeatInterval;
  auto nextRefresh = SteadyClock::now() + settings_.badgeRefreshInterval;
  while (true) {
    const auto due = std::min(nextHeartbeat, nextRefresh);
    const auto wait = due - SteadyClock::now();
    if (wait > SteadyClock::duration::zero() && !stop_.sleepFor(wait)) return;
    if (stop_.done()) return;
    const auto current = SteadyClock::now();
    // When both are due, the one that waited longer goes first; each tick is served
    // once however late it is, like a ticker that drops missed ticks.
    if (nextHeartbeat <= current && nextHeartbeat <= nextRefresh) {
      (void)heartbeat(stop_);
      nextHeartbeat = SteadyClock::now() + settings_.heartbeatInterval;
    } else if (nextRefresh <= current) {
      if (refreshBadges(stop_)) (void)syncRegistration(stop_);
      nextRefresh = SteadyClock::now() + settings_.badgeRefreshInterval;
    }
  }
}

bool HostRuntime::closed() const { return stop_.done(); }

void HostRuntime::close() {
  std::lock_guard closing(closeMu_);
  if (closedFlag_) return;
  closedFlag_ = true;
  stop_.cancel();
  std::thread maintenance;
  {
    std::lock_guard lock(tasksMu_);
    maintenance = std::move(maintenance_);
  }
  if (maintenance.joinable() && maintenance.get_id() != std::this_thread::get_id()) maintenance.join();
  else if (maintenance.joinable()) maintenance.detach();
  std::shared_ptr<WebSocketConnection> conn;
  std::shared_ptr<HostShell> shell;
  {
    std::lock_guard lock(mu_);
    conn = std::move(conn_);
    shell = std::move(process_);
  }
  if (conn) conn->close();
  if (shell) shell->close();
  (void)putStatus(Context::background(), "/status",
                  {{"node_id", identity_.NodeID}, {"status", "inactive"}});
}

void HostRuntime::startTask(std::function<void()> task) {
  std::lock_guard lock(tasksMu_);
  tasks_.emplace_back(std::move(task));
}

void HostRuntime::joinTasks() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else if (t.joinable()) t.join();
  }
}

}  // namespace zelko::host
