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
  auto port = seams_.reservePort();
  if (!port) return fail("reserve model bridge port", port.error());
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
  const fs::path configPath = *dir / "config.yaml";
  if (auto st = atomicReplace(configPath, *yaml, secretFileMode, ".config.yaml-"); !st) {
    return fail("write model bridge config", st.error());
  }

  auto built = proxy::Service::build(config, configPath, seams_.serviceOptions);
  if (!built) return fail("build model bridge service", built.error());
  std::shared_ptr<proxy::Service> service = std::move(*built);

  Context ctx = Context::withCancel(Context::background());
  cancel_ = [ctx] { ctx.cancel(); };
  addr_ = joinHostPort(config.host, *port);
  managementKey_ = *key;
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
