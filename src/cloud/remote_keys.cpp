#include <fmt/format.h>

#include <filesystem>

#include "cloud/deploy.h"
#include "cloud/shell_quote.h"
#include "server/keys.h"

namespace zelko::cloud {

namespace {

namespace fs = std::filesystem;

// Uploads one key and moves it: the local original is removed once the remote copy
// exists. Gives whether the key is now on the remote host.
bool stageKey(SshRunner& runner, const server::Seams& s, const fs::path& local, const std::string& name) {
  Console& out = *s.out;
  const std::string remote = std::string("$HOME") + kRemoteKeyDirSuffix + "/" + name;
  if (auto uploaded = runner.uploadFile(local, remote); !uploaded) {
    out.warnLine(fmt::format("Could not stage {} to remote host: {}", name, uploaded.error().message()));
    return false;
  }
  std::error_code ec;
  if (!fs::remove(local, ec) || ec) {
    const std::string why = ec ? ec.message() : "no such file or directory";
    out.warnLine(fmt::format("Staged {} to remote host but could not remove the local original at {}: {}", name,
                             local.string(), why));
  } else {
    out.infoLine(fmt::format("Staged {} from {} to remote host and removed the local original", name, local.string()));
  }
  return true;
}

}  // namespace

StagedKeys stageRemoteBootKeys(SshRunner& runner, const server::Seams& s) {
  using namespace server;
  const auto root = findHostKey("root.key", {std::begin(kRootKeyVars), std::end(kRootKeyVars)}, s);
  const auto boot = findHostKey("boot.key", {std::begin(kBootKeyVars), std::end(kBootKeyVars)}, s);
  if (!root && !boot) {
    s.out->infoLine("No root.key or boot.key found locally — remote server will run without oracle/bootnode credentials");
    return {};
  }
  if (auto made = runner.output("mkdir -p $HOME" + shellQuote(kRemoteKeyDirSuffix)); !made.status) {
    s.out->warnLine(fmt::format("Could not create remote config directory: {}", made.status.error().message()));
    return {};
  }
  StagedKeys staged;
  if (root) staged.root = stageKey(runner, s, *root, "root.key");
  if (boot) staged.boot = stageKey(runner, s, *boot, "boot.key");
  return staged;
}

}  // namespace zelko::cloud
