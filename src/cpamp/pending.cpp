// The parts of the integration that are not built yet fail with a line that says so.
#include <fmt/format.h>

#include "cpamp/cpamp.h"

namespace zelko::cpamp {
namespace {

std::unexpected<Error> notBuilt(std::string_view what) {
  return fail(fmt::format("{}: not built yet", what));
}

}  // namespace

Status installCPAMP(const Context&, const fs::path&, const std::string&, const std::string&,
                    const StatusCallback&, const CPAMPSeams&) {
  return notBuilt("install CPA Manager Plus");
}

void dismantleCPAMPInstall(const fs::path&, const StatusCallback&, const CPAMPSeams&) {}

void killCPAMPProcess(const fs::path&, const CPAMPSeams&) {}

Status downloadFile(const Context&, const std::string&, const fs::path&, const DownloadOptions&) {
  return notBuilt("download");
}

CPAMPProcess::CPAMPProcess(fs::path installDir, CPAMPSeams seams)
    : installDir_(std::move(installDir)), seams_(std::move(seams)), port_(seams_.port) {}
CPAMPProcess::~CPAMPProcess() = default;

Status CPAMPProcess::Start(const Context&) { return notBuilt("start CPA Manager Plus"); }
Status CPAMPProcess::Stop(const Context&) {
  std::lock_guard lock(mu_);
  running_ = false;
  return {};
}
bool CPAMPProcess::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}
std::string CPAMPProcess::URL() const {
  std::lock_guard lock(mu_);
  return fmt::format("http://127.0.0.1:{}/management.html", port_);
}
bool CPAMPProcess::healthy(const Context&) const { return false; }
bool CPAMPProcess::owned() const {
  std::lock_guard lock(mu_);
  return owned_;
}
std::optional<int> CPAMPProcess::childPid() const { return std::nullopt; }

std::unique_ptr<CPAMPProcess> newCPAMPProcess(const fs::path& installDir, CPAMPSeams seams) {
  return std::make_unique<CPAMPProcess>(installDir, std::move(seams));
}

Status killProcessGroup(int) { return notBuilt("kill process"); }

}  // namespace zelko::cpamp
