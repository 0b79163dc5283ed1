#pragma once
// Badges that the gateway lists for the owner's account, each with capabilities. The
// enabled/disabled flag is the host's own: a newly listed badge starts enabled and a
// badge keeps its flag across refreshes while it stays listed.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace zelko::host {

struct DVEBadge {
  std::string NFTTokenID;                     // nftTokenID
  std::string CollectionPath;                 // collectionPath
  std::vector<std::string> Capabilities;      // capabilities
  std::vector<std::string> SupportedTags;     // supportedTags
  std::vector<std::string> AttachedPolicies;  // attachedPolicies
  double StakeRequirement = 0;                // stakeRequirement
  std::string TrustTier;                      // trustTier
  bool Active = false;                        // active (replaced by the local flag)

  bool operator==(const DVEBadge&) const = default;
};
Status fromJSON(const nlohmann::json& value, DVEBadge& out);

// The badge list of a 200 answer: its first JSON value, an array of badges or null.
Result<std::vector<DVEBadge>> decodeBadgeList(std::string_view body);

// The enabled badges' capabilities (each once) and token identifiers, both sorted by
// byte order. With no enabled badge both are absent (sent as JSON null).
struct ActiveBadgeState {
  std::vector<std::string> capabilities;
  std::vector<std::string> badgeIDs;
  bool any() const { return !badgeIDs.empty(); }
  // The two members of the registration bodies: lists, or null when no badge is on.
  nlohmann::json capabilitiesJSON() const { return any() ? nlohmann::json(capabilities) : nlohmann::json(nullptr); }
  nlohmann::json badgeIDsJSON() const { return any() ? nlohmann::json(badgeIDs) : nlohmann::json(nullptr); }
};

// The host's badges keyed by token identifier. Not locked: its owner guards it.
class BadgeMap {
 public:
  // Installs the list, keeping the flag of each badge that was already known; a new
  // badge starts enabled. A later duplicate replaces an earlier one.
  void replace(std::vector<DVEBadge> badges);
  ActiveBadgeState activeState() const;
  // Every badge, sorted by token identifier.
  std::vector<DVEBadge> snapshot() const;
  // False when the badge is unknown.
  bool setActive(const std::string& id, bool active);

 private:
  std::map<std::string, DVEBadge> badges_;
};

}  // namespace zelko::host
