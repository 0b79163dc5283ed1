#include "host/badges.h"

#include <set>

#include "net/json_body.h"

namespace zelko::host {
namespace {

Error typeError(std::string_view key, std::string_view expected) {
  return Error("json: cannot decode member " + std::string(key) + " as " + std::string(expected), ErrorKind::parse);
}

Status readStringList(const nlohmann::json& object, std::string_view key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_array()) return std::unexpected(typeError(key, "a list of strings"));
  out.clear();
  for (const auto& item : *it) {
    if (!item.is_string()) return std::unexpected(typeError(key, "a list of strings"));
    out.push_back(item.get<std::string>());
  }
  return {};
}

Status readDouble(const nlohmann::json& object, std::string_view key, double& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_number()) return std::unexpected(typeError(key, "a number"));
  out = it->get<double>();
  return {};
}

}  // namespace

Status fromJSON(const nlohmann::json& value, DVEBadge& out) {
  if (auto st = net::expectObject(value, "a host DVE badge"); !st) return st;
  if (value.is_null()) return {};
  Status st = net::readString(value, "nftTokenID", out.NFTTokenID);
  if (st) st = net::readString(value, "collectionPath", out.CollectionPath);
  if (st) st = readStringList(value, "capabilities", out.Capabilities);
  if (st) st = readStringList(value, "supportedTags", out.SupportedTags);
  if (st) st = readStringList(value, "attachedPolicies", out.AttachedPolicies);
  if (st) st = readDouble(value, "stakeRequirement", out.StakeRequirement);
  if (st) st = net::readString(value, "trustTier", out.TrustTier);
  if (st) st = net::readBool(value, "active", out.Active);
  return st;
}

Result<std::vector<DVEBadge>> decodeBadgeList(std::string_view body) {
  auto value = net::decodeFirstJSONValue(body);
  if (!value) return std::unexpected(value.error());
  std::vector<DVEBadge> badges;
  if (value->is_null()) return badges;
  if (!value->is_array()) return fail("json: cannot decode a badge list from a non-array value", ErrorKind::parse);
  for (const auto& item : *value) {
    DVEBadge badge;
    if (auto st = fromJSON(item, badge); !st) return std::unexpected(st.error());
    badges.push_back(std::move(badge));
  }
  return badges;
}

void BadgeMap::replace(std::vector<DVEBadge> badges) {
  std::map<std::string, DVEBadge> next;
  for (auto& badge : badges) {
    auto previous = badges_.find(badge.NFTTokenID);
    badge.Active = previous == badges_.end() || previous->second.Active;
    next[badge.NFTTokenID] = std::move(badge);
  }
  badges_ = std::move(next);
}

ActiveBadgeState BadgeMap::activeState() const {
  ActiveBadgeState state;
  std::set<std::string> capabilities;
  for (const auto& [id, badge] : badges_) {
    if (!badge.Active) continue;
    state.badgeIDs.push_back(id);  // the map is already in byte order
    capabilities.insert(badge.Capabilities.begin(), badge.Capabilities.end());
  }
  state.capabilities.assign(capabilities.begin(), capabilities.end());
  return state;
}

std::vector<DVEBadge> BadgeMap::snapshot() const {
  std::vector<DVEBadge> out;
  out.reserve(badges_.size());
  for (const auto& [id, badge] : badges_) out.push_back(badge);
  return out;
}

bool BadgeMap::setActive(const std::string& id, bool active) {
  auto it = badges_.find(id);
  if (it == badges_.end()) return false;
  it->second.Active = active;
  return true;
}

}  // namespace zelko::host
