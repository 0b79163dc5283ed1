#include <fmt/format.h>

#include <algorithm>

#include "common/text.h"
#include "controller/client_mode.h"
#include "controller/device_login.h"
#include "controller/gateway_json.h"
#include "controller/qr_png.h"
#include "controller/session.h"
#include "controller/trusted_gateway.h"
#include "net/json_body.h"
#include "settings.h"

namespace zelko::controller {

namespace {

constexpr std::string_view expiredText = "Controller QR expired. Select Connect Controller by QR to try again.";
constexpr std::string_view scanText = "Scan this QR with ZELKO Controller to connect this desktop client.";
// The gateway's numbers are clamped before they become durations: polling never
// faster than every 2 seconds nor slower than every minute, and a login lives at most
// an hour (a huge value would overflow the clock and expire at once).
constexpr std::int64_t minimumInterval = 2;
constexpr std::int64_t maximumInterval = 60;
constexpr std::int64_t defaultLifetime = 300;
constexpr std::int64_t maximumLifetime = 3600;

using Clock = std::chrono::steady_clock;

void report(const DeviceLoginView& view, const std::string& text) {
  if (view.setStatus) view.setStatus(text);
}

const Env& envOf(const DeviceLoginSettings& settings) { return settings.env ? *settings.env : systemEnv(); }
net::HttpClient& clientOf(const DeviceLoginSettings& settings) {
  return settings.client ? *settings.client : net::defaultHttpClient();
}

// Ticks at start + k * period. Like a ticker with a one-slot buffer: a tick that
// passes while the caller is busy is delivered at once, further missed ones are dropped.
class Ticker {
 public:
  Ticker(Clock::time_point start, Clock::duration period) : last_(start), period_(period) {}
  // False when the context ended first.
  bool next(const Context& ctx) {
    const auto due = last_ + period_;
    if (Clock::now() < due && !ctx.sleepFor(due - Clock::now())) return false;
    if (ctx.done()) return false;
    const auto now = Clock::now();
    last_ = due + ((now - due) / period_) * period_;
    return true;
  }

 private:
  Clock::time_point last_;
  Clock::duration period_;
};

}  // namespace

Status fromJSON(const nlohmann::json& value, DeviceLoginInitiateResponse& out) {
  if (auto st = net::expectObject(value, "the device login answer"); !st) return st;
  if (auto st = net::readString(value, "device_code", out.deviceCode); !st) return st;
  if (auto st = net::readString(value, "qr_url", out.qrURL); !st) return st;
  if (auto st = net::readInt(value, "expires_in", out.expiresIn); !st) return st;
  return net::readInt(value, "interval", out.interval);
}

Status fromJSON(const nlohmann::json& value, DeviceLoginStatusResponse& out) {
  if (auto st = net::expectObject(value, "the device login status"); !st) return st;
  if (auto st = net::readString(value, "status", out.status); !st) return st;
  if (auto st = net::readString(value, "jwt", out.jwt); !st) return st;
  return net::readString(value, "error", out.error);
}

std::string_view builtInDefaultGateway() { return ZELKO_DEFAULT_GATEWAY_URL; }

Result<DeviceLoginTicket> initiateDeviceLogin(const Context& ctx, std::string_view gateway, net::HttpClient& client) {
  DeviceLoginInitiateResponse answer;
  auto url = std::string(gateway) + "/api/auth/device/initiate";
  if (auto st = controllerJSON(ctx, client, "POST", url, std::nullopt, answer); !st) {
    return std::unexpected(st.error());
  }
  if (answer.deviceCode.empty() || answer.qrURL.empty()) {
    return fail("Controller returned an incomplete device session");
  }
  if (!startsWith(answer.qrURL, deviceLoginQRPrefix)) return fail("Controller returned an unrecognized QR payload");
  if (answer.qrURL.size() > kMaxQRBytes) {
    return fail(fmt::format("Controller returned a QR payload of {} bytes, more than a QR code holds ({} bytes)",
                            answer.qrURL.size(), kMaxQRBytes));
  }
  DeviceLoginTicket ticket{answer.deviceCode, answer.qrURL, answer.expiresIn, answer.interval};
  ticket.interval = std::clamp(ticket.interval, minimumInterval, maximumInterval);
  if (ticket.expiresIn < 1) ticket.expiresIn = defaultLifetime;
  ticket.expiresIn = std::min(ticket.expiresIn, maximumLifetime);
  return ticket;
}

void pollControllerLogin(const Context& ctx, std::string_view gateway, const DeviceLoginTicket& ticket,
                         const DeviceLoginView& view, const DeviceLoginSettings& settings) {
  const auto second = settings.second;
  // Never faster than every two seconds nor past the hour, whoever called.
  const auto interval = std::clamp(ticket.interval, minimumInterval, maximumInterval) * second;
  const auto start = Clock::now();
  const auto deadline = start + std::clamp<std::int64_t>(ticket.expiresIn, 1, maximumLifetime) * second;
  Ticker ticker(start, interval);
  const auto url = std::string(gateway) + "/api/auth/device/status";
  const nlohmann::json body = {{"token", ticket.deviceCode}};

  while (true) {
    if (Clock::now() >= deadline) {
      report(view, std::string(expiredText));
      return;
    }
    if (!ticker.next(ctx)) return;

    DeviceLoginStatusResponse answer;
    Status polled;
    {
      auto callCtx = Context::withTimeout(ctx, settings.statusTimeout);
      polled = controllerJSON(callCtx, clientOf(settings), "POST", url, body, answer);
    }
    if (ctx.done()) return;
    if (!polled) {
      report(view, "Controller connection check failed: " + polled.error().message());
      return;
    }
    if (answer.status.empty() || answer.status == "pending") continue;
    if (answer.status == "expired") {
      report(view, std::string(expiredText));
      return;
    }
    if (answer.status == "approved") {
      if (auto saved = saveControllerSession(gateway, answer.jwt, envOf(settings)); !saved) {
        report(view, "Controller approved this device, but saving its session failed: " + saved.error().message());
        return;
      }
      report(view, "Controller connected.");
      auto refreshCtx = Context::withTimeout(ctx, settings.refreshTimeout);
      if (settings.afterApproval) {
        settings.afterApproval(refreshCtx);
      } else {
        (void)refreshControllerMode(refreshCtx, envOf(settings), settings.client);
      }
      return;
    }
    report(view, "Controller QR was not approved: " + (answer.error.empty() ? answer.status : answer.error));
    return;
  }
}

void runDeviceLogin(const Context& ctx, const DeviceLoginView& view, const DeviceLoginSettings& settings) {
  auto initiateCtx = Context::withTimeout(ctx, settings.initiateTimeout);

  std::string gateway;
  if (auto session = loadControllerSession(envOf(settings)); session && !session->gateway.empty()) {
    gateway = session->gateway;
  } else {
    gateway = settings.defaultGateway.empty() ? std::string(builtInDefaultGateway()) : settings.defaultGateway;
  }
  auto trusted = trustedGatewayURL(gateway);
  if (!trusted) {
    report(view, "Controller connection unavailable: " + trusted.error().message());
    return;
  }

  auto ticket = initiateDeviceLogin(initiateCtx, *trusted, clientOf(settings));
  if (ctx.done()) return;
  if (!ticket) {
    report(view, "Could not create Controller QR: " + ticket.error().message());
    return;
  }
  auto png = renderQRPNG(ticket->qrPayload, deviceLoginQRSize);
  if (!png) {
    report(view, "Could not render Controller QR: " + png.error().message());
    return;
  }
  if (view.showQR) view.showQR(*png, std::string(scanText));
  pollControllerLogin(ctx, *trusted, *ticket, view, settings);
}

DeviceLogin::DeviceLogin(DeviceLoginView view, DeviceLoginSettings settings)
    : view_(std::move(view)), settings_(std::move(settings)) {}

DeviceLogin::~DeviceLogin() { stop(); }

bool DeviceLogin::begin() {
  std::lock_guard lock(mu_);
  if (active_) return false;
  active_ = true;
  // The previous login's thread has already cleared active_, its last step.
  if (thread_.joinable()) thread_.join();
  cancel_ = Context::withCancel(Context::background());
  thread_ = std::thread([this, ctx = cancel_] {
    runDeviceLogin(ctx, view_, settings_);
    finish();
  });
  return true;
}

void DeviceLogin::finish() {
  {
    std::lock_guard lock(mu_);
    active_ = false;
  }
  idle_.notify_all();
}

bool DeviceLogin::active() const {
  std::lock_guard lock(mu_);
  return active_;
}

void DeviceLogin::wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return !active_; });
}

void DeviceLogin::stop() {
  std::thread finished;
  {
    std::lock_guard lock(mu_);
    cancel_.cancel();
    finished = std::move(thread_);
  }
  if (finished.joinable()) finished.join();
}

}  // namespace zelko::controller
