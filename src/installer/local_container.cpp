#include "installer/local_container.h"

#include <filesystem>

#include "common/paths.h"

namespace zelko::installer {

namespace fs = std::filesystem;
using namespace server;

std::string localHealthAddress(const Options& opts) {
  return "http://localhost:" + opts.port + kHealthPath;
}

namespace {

bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

Result<DockerRun> dockerRunArgs(const std::string& ref, Options& opts, const BootKeys& keys) {
  DockerRun run;
  auto& a = run.args;
  a = {"run", "--detach", "--name", kContainerName, "--restart", kRestartPolicy};
  for (const auto& pub : publishedPorts(opts.port)) {
    a.push_back("--publish");
    a.push_back(pub);
  }
  for (auto& arg : privilegeArgs(opts.privileged)) a.push_back(std::move(arg));

  fs::path keyDir;
  if (!opts.dataDir.empty()) {
    if (auto st = createDirs(opts.dataDir, fs::perms(0755)); !st) {
      return std::unexpected(Error::wrap("could not create data directory " + opts.dataDir, st.error()));
    }
    std::error_code ec;
    auto abs = fs::absolute(opts.dataDir, ec);
    if (ec) return fail("absolute path of " + opts.dataDir + ": " + ec.message());
    opts.dataDir = abs.string();
    keyDir = abs / kKeyDirName;
    a.push_back("--volume");
    a.push_back(opts.dataDir + ":" + kContainerDataPath);
    a.push_back("--volume");
    a.push_back(keyDir.string() + ":" + kKeyMountTarget + ":ro");
  } else {
    a.push_back("--volume");
    a.push_back(std::string(kDataVolume) + ":" + kContainerDataPath);
    keyDir = keys.stagedDir;
  }

  if (!keys.password.empty() && !keyDir.empty()) {
    // docker copies a variable named without a value from its own environment, so
    // the password reaches the container without appearing in any argument list.
    if (entryExists(keyDir / "root.key")) {
      a.push_back("-e");
      a.push_back("ORACLE_KEY_PASSWORD");
      run.env.emplace_back("ORACLE_KEY_PASSWORD", keys.password);
    }
    if (entryExists(keyDir / "boot.key")) {
      a.push_back("-e");
      a.push_back("BOOT_KEY_PASSWORD");
      run.env.emplace_back("BOOT_KEY_PASSWORD", keys.password);
    }
  }

  a.push_back(ref);
  a.push_back(kServerCommand);
  if (opts.env == "production") a.push_back(kProductionArg);
  return run;
}

}  // namespace zelko::installer
