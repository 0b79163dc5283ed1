#include "installer/installed_container.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/bounded_json.h"
#include "common/text.h"
#include "installer/docker.h"
#include "server/container.h"
#include "server/edition.h"

namespace zelko::installer {

using namespace server;

namespace {

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::vector<std::string> strings(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::string text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

Result<InstalledContainer> parseInstalledContainer(std::string_view input) {
  // The engine's answer is bounded by the capture; its nesting is shallow and fixed.
  auto json = parseBoundedJsonOrDiscarded(input);
  if (json.is_discarded() || !json.is_object()) return fail("unexpected docker inspect output", ErrorKind::parse);
  InstalledContainer c;
  c.image = text(json, "image");
  c.args = strings(json.value("args", nlohmann::json()));
  c.envNames = strings(json.value("envNames", nlohmann::json()));
  auto priv = json.find("privileged");
  c.privileged = priv != json.end() && priv->is_boolean() && priv->get<bool>();
  const auto mounts = json.value("mounts", nlohmann::json());
  if (mounts.is_array()) {
    for (const auto& m : mounts) {
      if (!m.is_object() || text(m, "Destination") != kContainerDataPath) continue;
      if (text(m, "Type") == "volume") {
        c.dataDir = std::string();
        c.dataIsVolume = true;
      } else {
        c.dataDir = text(m, "Source");
      }
    }
  }
  return c;
}

Result<InstalledContainer> inspectInstalledContainer(const Seams& s) {
  auto out = dockerOutput({"inspect", "--format", kInstalledFormat, kContainerName}, s);
  if (!out.status) return std::unexpected(out.status.error());
  return parseInstalledContainer(out.text);
}

std::optional<InstalledContainer> installedFromState(const InstallerState& state) {
  if (state.image.empty()) return std::nullopt;
  InstalledContainer c;
  c.image = state.image;
  if (state.env == "production") c.args.push_back(kProductionArg);
  if (!state.dataDir.empty()) c.dataDir = state.dataDir;
  if (state.bootKeyPassword) c.envNames.push_back("BOOT_KEY_PASSWORD");
  return c;
}

std::pair<std::string, std::string> splitImageReference(std::string_view ref) {
  const auto colon = ref.rfind(':');
  const auto slash = ref.rfind('/');
  if (colon == std::string_view::npos || (slash != std::string_view::npos && colon < slash)) {
    return {std::string(ref), std::string()};
  }
  return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

std::vector<std::string> adoptInstalledSettings(Options& o, const InstalledContainer& c, const InstallerState& state) {
  std::vector<std::string> kept;
  // A digest reference cannot be written as image and tag: the options' defaults stay.
  const bool usable = !c.image.empty() && c.image.find('@') == std::string::npos;
  if (!o.imageGiven && !o.editionGiven && !o.tagGiven && usable) {
    auto [repo, tag] = splitImageReference(c.image);
    if (tag.empty()) tag = kDefaultTag;
    std::string edition;
    if (repo == kDefaultImage) {
      if (tag == kProTag) edition = "pro";
      if (tag == kEnterpriseTag) edition = "enterprise";
      if (edition.empty() && state.image == c.image) edition = state.edition;
    }
    if (!edition.empty()) {
      o.edition = edition;
      if (tag != editionTag(edition)) {
        o.tag = tag;
        o.tagGiven = true;
      }
      kept.push_back("edition " + edition);
    } else {
      o.image = repo;
      o.tag = tag;
      o.imageGiven = true;
      o.tagGiven = true;
      kept.push_back("image " + c.image);
    }
  }
  if (o.env.empty()) {
    o.env = has(c.args, kProductionArg) ? "production" : "testnet";
    kept.push_back("environment " + o.env);
  }
  if (!o.dataDirGiven && c.dataDir) {
    o.dataDir = *c.dataDir;
    kept.push_back(c.dataIsVolume ? std::string("data volume ") + kDataVolume : "data directory " + o.dataDir);
  }
  // An engine that refuses the capabilities only runs the server privileged: an update
  // keeps that rather than fail where the install worked.
  if (!o.privilegedGiven && c.privileged && !o.privileged) {
    o.privileged = true;
    kept.push_back("--privileged");
  }
  return kept;
}

bool hadBootKeyPassword(const InstalledContainer& c) {
  return has(c.envNames, "ORACLE_KEY_PASSWORD") || has(c.envNames, "BOOT_KEY_PASSWORD");
}

}  // namespace zelko::installer
