#pragma once
// The device login: the gateway hands out a device code and a QR payload, the desktop
// shows the payload as a QR code, and the Controller app approves it. On approval the
// token is saved as the Controller session and the account mode is refreshed.
//
// The login reports through two callbacks that the desktop supplies (a status line,
// and the QR image with its caption); both run on the login's own thread, so the GUI
// side posts them to its UI thread.
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "net/http_client.h"

namespace zelko::controller {

// The payload prefix of a device-login QR code; any other payload is refused.
inline constexpr std::string_view deviceLoginQRPrefix = "zelko://auth?token=";
// Pixel size of the device-login QR image.
inline constexpr int deviceLoginQRSize = 260;

struct DeviceLoginInitiateResponse {
  std::string deviceCode;  // device_code
  std::string qrURL;       // qr_url
  std::int64_t expiresIn = 0;
  std::int64_t interval = 0;
};
Status fromJSON(const nlohmann::json& value, DeviceLoginInitiateResponse& out);

struct DeviceLoginStatusResponse {
  std::string status;
  std::string jwt;
  std::string error;
};
Status fromJSON(const nlohmann::json& value, DeviceLoginStatusResponse& out);

// A started device login: the lifetime and the polling interval are in seconds,
// already clamped (a lifetime below 1 is 300, an interval below 2 is 2).
struct DeviceLoginTicket {
  std::string deviceCode;
  std::string qrPayload;
  std::int64_t expiresIn = 0;
  std::int64_t interval = 0;
};

// POST <gateway>/api/auth/device/initiate and check the answer.
Result<DeviceLoginTicket> initiateDeviceLogin(const Context& ctx, std::string_view gateway, net::HttpClient& client);

struct DeviceLoginView {
  // The login's status line (setControllerLoginStatus).
  std::function<void(const std::string& text)> setStatus;
  // The QR image as PNG bytes and the status text shown with it (showControllerQR).
  std::function<void(const std::string& png, const std::string& text)> showQR;
};

struct DeviceLoginSettings {
  const Env* env = nullptr;            // where the session lives; nullptr: the process environment
  net::HttpClient* client = nullptr;   // nullptr: the default client
  std::string defaultGateway;          // empty: the build's default gateway
  // How long one of the gateway's seconds lasts; tests shorten it to poll quickly.
  std::chrono::milliseconds second{1000};
  std::chrono::milliseconds initiateTimeout{15000};
  std::chrono::milliseconds statusTimeout{10000};
  std::chrono::milliseconds refreshTimeout{10000};
  // Runs after an approval was saved. Unset: refresh the current account mode.
  std::function<void(const Context&)> afterApproval;
};

// The gateway used when no valid session is stored.
std::string_view builtInDefaultGateway();

// The whole login on the calling thread: choose the gateway, initiate, show the QR
// code and poll until an outcome. Cancelling ctx ends it without a status.
void runDeviceLogin(const Context& ctx, const DeviceLoginView& view, const DeviceLoginSettings& settings);

// Polls the status at the interval until approval, refusal, expiry or failure, and
// reports the outcome. gateway is the trusted base URL.
void pollControllerLogin(const Context& ctx, std::string_view gateway, const DeviceLoginTicket& ticket,
                         const DeviceLoginView& view, const DeviceLoginSettings& settings);

// Runs device logins in a background thread, at most one at a time.
class DeviceLogin {
 public:
  explicit DeviceLogin(DeviceLoginView view, DeviceLoginSettings settings = {});
  // Stops a running login and waits for its thread.
  ~DeviceLogin();
  DeviceLogin(const DeviceLogin&) = delete;
  DeviceLogin& operator=(const DeviceLogin&) = delete;

  // Starts a login unless one is running (beginControllerLogin); returns at once,
  // true when it started one.
  bool begin();
  bool active() const;
  // Waits until the running login, if any, has ended.
  void wait();
  // Cancels the running login, if any, and waits for it.
  void stop();

 private:
  void finish();

  DeviceLoginView view_;
  DeviceLoginSettings settings_;
  mutable std::mutex mu_;  // guards active_, cancel_ and thread_
  std::condition_variable idle_;
  bool active_ = false;
  Context cancel_ = Context::background();
  std::thread thread_;
};

}  // namespace zelko::controller
