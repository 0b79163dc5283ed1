#pragma once
// The model bridge: the model-API proxy run inside this process on a loopback port, with
// its folder, management key and configuration file. Start and Stop may be called from
// any thread; the bridge's lock serialises them with the read-outs and the run task.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/model_bridge_files.h"
#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "proxy/service.h"

namespace zelko::bridge {

// The management API's base address and the plain key, or two empty texts.
struct ManagementCredentials {
  std::string baseURL;
  std::string key;
};

// Seams for tests; the defaults are the real ones.
struct ModelBridgeSeams {
  const Env* env = nullptr;  // where the user configuration directory is; nullptr: the process's
  RandomSource random = osRandomBytes;
  std::function<Result<std::uint16_t>()> reservePort = reserveLoopbackPort;
  std::function<bool(std::uint16_t)> portFree = loopbackPortFree;
  // The proxy's own settings outside its file (threads, time limits, its log).
  proxy::ServiceOptions serviceOptions{};
  // Called from the run task when the proxy's run has ended, by Stop or by itself, with
  // what the run gave back. May be empty.
  std::function<void(const Status&)> ended;
};

class ModelBridge {
 public:
  // Gets progress and failure lines; may be called from any thread. May be empty.
  using StatusCallback = std::function<void(const std::string&)>;

  explicit ModelBridge(StatusCallback status, ModelBridgeSeams seams = {});
  // Stops the proxy and waits for its run task to end.
  ~ModelBridge();
  ModelBridge(const ModelBridge&) = delete;
  ModelBridge& operator=(const ModelBridge&) = delete;

  // Writes a fresh configuration, starts the proxy and gives its address
  // "127.0.0.1:<port>" without waiting for it to listen. The port is the one of the last
  // run (from the configuration file left behind) while it is free, so that tools given
  // the address earlier (CPA Manager Plus) keep reaching it; else a newly reserved one,
  // and a status line says so. On a running bridge: the current address, and nothing
  // else happens.
  Result<std::string> Start();
  // Runs the proxy from a configuration file of the user's as it is (its host, port and
  // accounts), without writing anything. The management key is not known here, so
  // ManagementCredentials gives the address with an empty key.
  Result<std::string> StartFromFile(const std::filesystem::path& configFile);
  // Cancels the proxy's run and returns at once.
  void Stop();
  // The listen address while running, else "".
  std::string Addr() const;
  // "http://" + address and the plain management key while running, else empty texts.
  zelko::bridge::ManagementCredentials ManagementCredentials() const;

 private:
  // Called with mu_ held.
  Result<std::string> launch(proxy::Config config, const std::filesystem::path& configPath, std::string managementKey);
  void runTask(std::uint64_t generation, Context ctx, std::shared_ptr<proxy::Service> service);

  const StatusCallback status_;
  const ModelBridgeSeams seams_;

  mutable std::mutex mu_;
  std::function<void()> cancel_;
  std::string addr_;
  std::string managementKey_;
  bool running_ = false;
  std::uint64_t generation_ = 0;
  std::vector<std::thread> runs_;
};

}  // namespace zelko::bridge
