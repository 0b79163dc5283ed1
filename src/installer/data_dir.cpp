#include "installer/data_dir.h"

#include <nlohmann/json.hpp>

#include "common/bounded_json.h"
#include "common/text.h"

namespace zelko::installer {

namespace fs = std::filesystem;

fs::path stateFilePath(const Env& env, OsFamily os) {
  auto dir = userConfigDir(env, os);
  if (!dir || dir->empty()) return {};
  return *dir / "devarizarar" / "installer-state.json";
}

namespace {

std::string member(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return {};
  return std::string(trimSpace(it->get<std::string>()));
}

}  // namespace

InstallerState loadInstallerState(const Env& env, OsFamily os) {
  InstallerState state;
  auto path = stateFilePath(env, os);
  if (path.empty()) return state;
  // Anything but a small regular file is read as no state at all.
  auto data = readFile(path, kSmallFileCap);
  if (!data) return state;
  auto json = parseBoundedJsonOrDiscarded(*data);
  if (json.is_discarded() || !json.is_object()) return state;
  state.dataDir = member(json, "dataDir");
  state.edition = member(json, "edition");
  state.env = member(json, "env");
  state.image = member(json, "image");
  state.port = member(json, "port");
  auto pw = json.find("bootKeyPassword");
  state.bootKeyPassword = pw != json.end() && pw->is_boolean() && pw->get<bool>();
  return state;
}

std::string loadPersistedDataDir(const Env& env, OsFamily os) { return loadInstallerState(env, os).dataDir; }

void saveInstallerState(const InstallerState& state, const Env& env, OsFamily os) {
  auto path = stateFilePath(env, os);
  if (path.empty() || state.dataDir.empty()) return;
  if (!createDirs(path.parent_path(), fs::perms(0755))) return;
  nlohmann::ordered_json json;
  json["dataDir"] = state.dataDir;
  if (!state.edition.empty()) json["edition"] = state.edition;
  if (!state.env.empty()) json["env"] = state.env;
  if (!state.image.empty()) json["image"] = state.image;
  if (!state.port.empty()) json["port"] = state.port;
  if (state.bootKeyPassword) json["bootKeyPassword"] = true;
  (void)atomicReplace(path, json.dump(2), fs::perms(0644));
}

void savePersistedDataDir(const std::string& dir, const Env& env, OsFamily os) {
  auto state = loadInstallerState(env, os);
  state.dataDir = dir;
  saveInstallerState(state, env, os);
}

bool adoptRecordedPort(server::Options& o, const InstallerState& state) {
  if (o.portGiven || state.port.empty() || state.port == o.port) return false;
  o.port = state.port;
  return true;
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
