#include "bridge/model_bridge.h"

#include "bridge/tunnel_config.h"
#include "common/paths.h"
#include "proxy/bcrypt.h"
#include "proxy/config.h"

namespace zelko::bridge {
namespace {

constexpr fs::perms dirMode = fs::perms::owner_all;
constexpr fs::perms secretFileMode = fs::perms::owner_read | fs::perms::owner_write;
constexpr int managementKeyCost = 10;

}  // namespace

ModelBridge::ModelBridge(StatusCallback status, ModelBridgeSeams seams)
    : status_(std::move(status)), seams_(std::move(seams)) {}

ModelBridge::~ModelBridge() {
  Stop();
  std::vector<std::thread> runs;
  {
    std::lock_guard lock(mu_);
    runs.swap(runs_);
  }
  for (auto& run : runs) run.join();
}

Result<std::string> ModelBridge::Start() {
  std::lock_guard lock(mu_);
  if (running_) return addr_;

  auto dir = modelBridgeConfigDir(seams_.env ? *seams_.env : systemEnv());
  if (!dir) return std::unexpected(dir.error());
  const fs::path configPath = *dir / "config.yaml";
  // The port of the last run, when its file is still there and the port is free.
  std::uint16_t lastPort = 0;
  if (auto last = proxy::loadConfigFile(configPath); last && last->port > 0 && last->port <= 65535)
    lastPort = static_cast<std::uint16_t>(last->port);
  Result<std::uint16_t> port = lastPort;
  const bool keepsPort = lastPort != 0 && seams_.portFree && seams_.portFree(lastPort);
  if (!keepsPort) port = seams_.reservePort();
  if (!port) return fail("reserve model bridge port", port.error());
  if (lastPort != 0 && !keepsPort && status_) {
    status_("Model bridge port " + std::to_string(lastPort) + " of the last run is in use; moving to port " +
            std::to_string(*port) + " — tools given the old address (CPA Manager Plus) must be pointed at the new one");
  }
  auto key = ensureCPAManagementKey(*dir, seams_.random);
  if (!key) return fail("ensure CPA management key", key.error());

  proxy::Config config = proxy::defaultConfig();
  config.host = "127.0.0.1";
  config.port = *port;
  const fs::path authDir = *dir / "auth";
  config.authDir = authDir.string();
  if (auto st = createDirs(authDir, dirMode); !st) return fail("create model bridge auth directory", st.error());

  auto hash = proxy::bcryptHash(*key, managementKeyCost);
  if (!hash) return fail("hash CPA management key", hash.error());
  config.remoteManagement.allowRemote = false;
  config.remoteManagement.secretKey = *hash;

  auto yaml = proxy::toYaml(config);
  if (!yaml) return fail("marshal model bridge config", yaml.error());
  // The running proxy may read the file again at any time: it sees the old file or the
  // new one whole.
  if (auto st = atomicReplace(configPath, *yaml, secretFileMode, ".config.yaml-"); !st) {
    return fail("write model bridge config", st.error());
  }

  return launch(std::move(config), configPath, *key);
}

Result<std::string> ModelBridge::StartFromFile(const fs::path& configFile) {
  std::lock_guard lock(mu_);
  if (running_) return addr_;
  auto config = proxy::loadConfigFile(configFile);
  if (!config) return std::unexpected(config.error());
  if (config->port < 1 || config->port > 65535)
    return fail("load config " + configFile.string() + ": port must be set to a number from 1 to 65535");
  return launch(std::move(*config), configFile, "");
}

Result<std::string> ModelBridge::launch(proxy::Config config, const fs::path& configPath, std::string managementKey) {
  auto built = proxy::Service::build(config, configPath, seams_.serviceOptions);
  if (!built) return fail("build model bridge service", built.error());
  std::shared_ptr<proxy::Service> service = std::move(*built);

  Context ctx = Context::withCancel(Context::background());
  cancel_ = [ctx] { ctx.cancel(); };
  // Clients on this computer (the tunnel among them) reach a proxy that listens on every
  // address through loopback.
  const bool wildcard = config.host.empty() || config.host == "0.0.0.0" || config.host == "::";
  addr_ = joinHostPort(wildcard ? std::string("127.0.0.1") : config.host, static_cast<std::uint16_t>(config.port));
  managementKey_ = std::move(managementKey);
  running_ = true;
  const auto generation = ++generation_;
  runs_.emplace_back([this, generation, ctx, service] { runTask(generation, ctx, service); });

  if (status_) status_("Model bridge started at " + addr_);
  return addr_;
}

void ModelBridge::runTask(std::uint64_t generation, Context ctx, std::shared_ptr<proxy::Service> service) {
  Status result = service->run(ctx);
  bool canceled = false;
  {
    std::lock_guard lock(mu_);
    canceled = ctx.done();
    // A later Start has its own run; only this run's end clears the flag.
    if (generation == generation_) running_ = false;
  }
  if (!result && !canceled && status_) status_("Model bridge stopped unexpectedly: " + result.error().message());
  if (seams_.ended) seams_.ended(result);
}

void ModelBridge::Stop() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
    running_ = false;
  }
  if (cancel) cancel();
}

std::string ModelBridge::Addr() const {
  std::lock_guard lock(mu_);
  return running_ ? addr_ : std::string();
}

ManagementCredentials ModelBridge::ManagementCredentials() const {
  std::lock_guard lock(mu_);
  if (!running_) return {};
  return {"http://" + addr_, managementKey_};
}

}  // namespace zelko::bridge
