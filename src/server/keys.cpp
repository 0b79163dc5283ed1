#include "server/keys.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/prompt.h"
#include "common/text.h"
#include "server/choice_prompt.h"
#include "server/run_state.h"
#include "server/container.h"

namespace zelko::server {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kKeyDirMode = fs::perms(0700);
constexpr fs::perms kKeyFileMode = fs::perms(0600);
constexpr const char* kIdentityKeyNames[] = {"root.key", "enterprise.key", "boot.key"};

bool isFile(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool entryExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The folders searched for key files: the executable's, then the working directory.
std::vector<fs::path> searchFolders(const Seams& s) {
  std::vector<fs::path> folders;
  if (auto exe = s.executablePath(); exe) folders.push_back(exe->parent_path());
  if (auto cwd = s.workingDir(); cwd) folders.push_back(*cwd);
  return folders;
}

// Replaces path whole with a file that has exactly mode from its first byte: an
// earlier file at path (0644, say) never holds key material, not even for a moment.
Status writeSecretFile(const fs::path& path, std::string_view data, fs::perms mode) {
  return atomicReplace(path, data, mode);
}

}  // namespace

std::optional<fs::path> findHostKey(const std::string& name, const std::vector<std::string>& vars, const Seams& s) {
  std::vector<fs::path> candidates;
  for (const auto& var : vars) {
    auto value = std::string(trimSpace(s.env->get(var)));
    if (!value.empty()) candidates.emplace_back(value);
  }
  for (const auto& folder : searchFolders(s)) candidates.push_back(folder / name);
  for (const auto& c : candidates) {
    if (isFile(c)) return c;
  }
  return std::nullopt;
}

Status copyFile(const fs::path& source, const fs::path& destination, fs::perms mode) {
  auto data = readFile(source);
  if (!data) return std::unexpected(data.error());
  return writeSecretFile(destination, *data, mode);
}

fs::path defaultKeysDir(const Seams& s) {
  if (!s.opts().dataDir.empty()) return pathFromUtf8(s.opts().dataDir) / kStagedKeyDirName;
  if (auto home = homeDir(*s.env, s.os); home && !home->empty()) return *home / ".devarizarar" / "keys";
  std::error_code ec;
  auto temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / "devarizarar" / "config";
}

void stageBootKeys(const Seams& s) {
  auto root = findHostKey("root.key", {std::begin(kRootKeyVars), std::end(kRootKeyVars)}, s);
  auto boot = findHostKey("boot.key", {std::begin(kBootKeyVars), std::end(kBootKeyVars)}, s);
  if (!root && !boot) {
    s.out->infoLine("No root.key or boot.key found — server will run without oracle/bootnode credentials");
    return;
  }
  const auto dir = defaultKeysDir(s);
  if (auto st = createDirs(dir, kKeyDirMode); !st) {
    s.out->warnLine(fmt::format("Could not create keys directory {}: {}", dir.string(), st.error().message()));
    return;
  }
  BootKeys& keys = s.run->bootKeys;
  const auto stage = [&](const fs::path& source, const char* name, bool& staged) {
    if (auto st = copyFile(source, dir / name, kKeyFileMode); !st) {
      s.out->warnLine(fmt::format("Could not stage {} from {}: {}", name, source.string(), st.error().message()));
      return;
    }
    s.out->infoLine(fmt::format("Staged {} from {}", name, source.string()));
    staged = true;
  };
  if (root) stage(*root, "root.key", keys.rootStaged);
  if (boot) stage(*boot, "boot.key", keys.bootStaged);
  if (keys.rootStaged || keys.bootStaged) keys.stagedDir = dir.string();
}

Status ensureNodeKey(const std::string& dataDir, const Seams& s) {
  const fs::path keyDir = pathFromUtf8(dataDir) / kKeyDirName;
  if (auto st = createDirs(keyDir, kKeyDirMode); !st) {
    return std::unexpected(Error::wrap("could not create key directory " + keyDir.string(), st.error()));
  }
  for (const char* name : kIdentityKeyNames) {
    if (entryExists(keyDir / name)) {
      s.out->okLine(fmt::format("Found {} in the key directory — node identity is set", name));
      return {};
    }
  }

  for (const auto& folder : searchFolders(s)) {
    for (const char* name : kIdentityKeyNames) {
      const auto source = folder / name;
      if (!entryExists(source)) continue;
      const auto destination = keyDir / name;
      auto data = readFile(source);
      if (!data) return std::unexpected(Error::wrap(fmt::format("could not read {}", name), data.error()));
      if (auto st = writeSecretFile(destination, *data, kKeyFileMode); !st) {
        return std::unexpected(Error::wrap(fmt::format("could not copy {} to key directory", name), st.error()));
      }
      std::error_code ec;
      if (!fs::remove(source, ec) || ec) {
        const auto reason = ec ? ec.message() : std::string("file vanished");
        s.out->warnLine(fmt::format("Staged {} to {} but could not remove the original at {}: {}", name,
                                    destination.string(), source.string(), reason));
      } else {
        s.out->okLine(fmt::format("Found {} in {} — staged to {} and removed the original", name, folder.string(),
                                  destination.string()));
      }
      return {};
    }
  }

  // Written even under --quiet and without a terminal: the question needs its
  // explanation, and a script may pipe the answer in.
  s.out->writeOut(
      "\n"
      "  ⚠  No node identity key found in the data directory or installer directory.\n"
      "\n"
      "  DEVARIZARAR requires one of the following key files to activate its node identity:\n"
      "    • root.key       — root / oracle node (highest privileges)\n"
      "    • enterprise.key — enterprise operator node\n"
      "    • boot.key       — bootnode / network seed node\n"
      "\n"
      "  Without a key the server starts in restricted mode (no oracle, no root routes).\n"
      "\n"
      "  Enter the full path to your key file (or press Enter to skip): ");
  auto line = readLine(s.stdinFd);
  const bool onTerminal = canAsk(s);
  if (!line.status && line.text.empty() && !onTerminal) {
    // Nobody to answer: say where a key goes instead of only "EOF".
    s.out->writeOut("\n");
    return fail(fmt::format(
        "no node identity key was found and standard input is not a terminal to ask for one — put root.key, "
        "enterprise.key or boot.key into {} or next to the installer, or give its path (or an empty line for "
        "restricted mode) on standard input",
        keyDir.string()));
  }
  // On a terminal a line cut short by the end of input is no answer; the last line of a
  // pipe may simply lack its line feed.
  if (!line.status && (onTerminal || !line.status.error().is(ErrorKind::eof))) {
    return std::unexpected(Error::wrap("could not read key path", line.status.error()));
  }
  const std::string answer(trimSpace(line.text));
  if (answer.empty()) {
    s.out->warnLine("No key provided — DEVARIZARAR will start in restricted mode");
    return {};
  }
  std::error_code ec;
  const auto source = fs::absolute(answer, ec);
  if (ec) return fail(fmt::format("invalid path {}: {}", quote(answer), ec.message()));
  if (struct stat st {}; ::stat(source.string().c_str(), &st) != 0) {
    return std::unexpected(
        Error::wrap(fmt::format("key file not found at {}", quote(source.string())), errnoError("stat " + source.string(), errno)));
  }
  const auto baseName = source.filename().string();
  const auto destination = keyDir / toLower(baseName);
  auto data = readFile(source);
  if (!data) return std::unexpected(Error::wrap("could not read key file", data.error()));
  if (auto st = writeSecretFile(destination, *data, kKeyFileMode); !st) {
    return std::unexpected(Error::wrap("could not write key to key directory", st.error()));
  }
  s.out->okLine(fmt::format("Copied {} → {}", baseName, destination.string()));
  return {};
}

bool stagedNodeKeyPresent(const std::string& dir, const std::string& name) {
  return !dir.empty() && entryExists(pathFromUtf8(dir) / name);
}

}  // namespace zelko::server
