#include "installer/data_dir.h"

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace zelko::installer {

namespace fs = std::filesystem;

fs::path stateFilePath(const Env& env, OsFamily os) {
  auto dir = userConfigDir(env, os);
  if (!dir || dir->empty()) return {};
  return *dir / "devarizarar" / "installer-state.json";
}

std::string loadPersistedDataDir(const Env& env, OsFamily os) {
  auto path = stateFilePath(env, os);
  if (path.empty()) return {};
  // Anything but a small regular file is read as no state at all.
  auto data = readFile(path, kSmallFileCap);
  if (!data) return {};
  auto json = nlohmann::json::parse(*data, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  auto it = json.find("dataDir");
  if (it == json.end() || !it->is_string()) return {};
  return std::string(trimSpace(it->get<std::string>()));
}

void savePersistedDataDir(const std::string& dir, const Env& env, OsFamily os) {
  auto path = stateFilePath(env, os);
  if (path.empty() || dir.empty()) return;
  if (!createDirs(path.parent_path(), fs::perms(0755))) return;
  nlohmann::ordered_json state;
  state["dataDir"] = dir;
  (void)atomicReplace(path, state.dump(2), fs::perms(0644));
}

std::string defaultDataDir(const Env& env, OsFamily os, bool admin) {
  if (auto persisted = loadPersistedDataDir(env, os); !persisted.empty()) return persisted;
  if (os == OsFamily::windows) {
    if (auto local = env.get("LOCALAPPDATA"); !local.empty()) return local + "\\devarizarar";
    auto profile = env.get("USERPROFILE");
    return (profile.empty() ? std::string() : profile + "\\") + "AppData\\Local\\devarizarar";
  }
  if (admin) return "/var/lib/devarizarar";
  if (auto data = env.get("XDG_DATA_HOME"); !data.empty() && pathFromUtf8(data).is_absolute()) {
    return (pathFromUtf8(data) / "devarizarar").string();
  }
  if (auto home = env.get("HOME"); !home.empty()) {
    return (pathFromUtf8(home) / ".local" / "share" / "devarizarar").string();
  }
  return {};
}

}  // namespace zelko::installer
