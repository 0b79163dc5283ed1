#include "bridge/model_bridge_files.h"
#include "bridge_runtime/cpamp_seam.h"

namespace zelko::bridge {

namespace {

class RealCPAMPRecord final : public CPAMPRecord {
 public:
  explicit RealCPAMPRecord(std::unique_ptr<cpamp::CPAMPProcess> process) : process_(std::move(process)) {}
  Status Start(const Context& ctx) override { return process_->Start(ctx); }
  Status Stop(const Context& ctx) override { return process_->Stop(ctx); }
  bool Running() override { return process_->Running(); }
  std::string URL() override { return process_->URL(); }

 private:
  std::unique_ptr<cpamp::CPAMPProcess> process_;
};

}  // namespace

CPAMPFunctions defaultCPAMPFunctions(const Env* env, cpamp::CPAMPSeams seams) {
  CPAMPFunctions f;
  f.installDir = [env] { return cpamp::cpampInstallDir(env ? *env : systemEnv()); };
  f.ensureAdminKey = [](const fs::path& dir) {
    return cpamp::ensureCPAMPAdminKey(dir, [](std::size_t n) { return randomAlnum(n); });
  };
  f.installed = [](const fs::path& dir) { return cpamp::cpampInstalled(dir); };
  f.install = [seams](const Context& ctx, const fs::path& dir, const std::string& baseURL, const std::string& key,
                      const StatusCallback& status) { return cpamp::installCPAMP(ctx, dir, baseURL, key, status, seams); };
  f.newProcess = [seams](const fs::path& dir) -> std::shared_ptr<CPAMPRecord> {
    return std::make_shared<RealCPAMPRecord>(cpamp::newCPAMPProcess(dir, seams));
  };
  return f;
}

}  // namespace zelko::bridge
