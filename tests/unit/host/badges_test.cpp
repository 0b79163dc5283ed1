// Badges: the local flags across refreshes, the active state, and the gateway calls.
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace zelko::host::testing {
namespace {

using json = nlohmann::json;

DVEBadge badge(std::string id, std::vector<std::string> caps, bool active = true) {
  DVEBadge b;
  b.NFTTokenID = std::move(id);
  b.Capabilities = std::move(caps);
  b.Active = active;
  return b;
}

std::vector<std::string> ids(const std::vector<DVEBadge>& badges) {
  std::vector<std::string> out;
  for (const auto& b : badges) out.push_back(b.NFTTokenID + (b.Active ? "+" : "-"));
  return out;
}

TEST(BadgeMap, KeepsLocalFlagsWhileListedAndStartsNewBadgesEnabled) {
  BadgeMap map;
  map.replace({badge("b", {"x"}, false), badge("a", {})});
  EXPECT_EQ(ids(map.snapshot()), (std::vector<std::string>{"a+", "b+"}));  // the received flag is not used
  ASSERT_TRUE(map.setActive("b", false));
  EXPECT_FALSE(map.setActive("zzz", true));

  map.replace({badge("b", {"x"}), badge("c", {})});
  EXPECT_EQ(ids(map.snapshot()), (std::vector<std::string>{"b-", "c+"}));
  map.replace({badge("c", {})});
  map.replace({badge("b", {"x"}), badge("c", {})});  // b vanished and came back
  EXPECT_EQ(ids(map.snapshot()), (std::vector<std::string>{"b+", "c+"}));

  // A later duplicate replaces an earlier one.
  map.replace({badge("d", {"1"}), badge("d", {"2"})});
  ASSERT_EQ(map.snapshot().size(), 1u);
  EXPECT_EQ(map.snapshot()[0].Capabilities, std::vector<std::string>{"2"});
}

TEST(BadgeMap, ActiveStateIsTheSortedUnionOfEnabledBadges) {
  BadgeMap map;
  EXPECT_EQ(map.activeState().capabilitiesJSON(), json(nullptr));
  EXPECT_EQ(map.activeState().badgeIDsJSON(), json(nullptr));
  map.replace({badge("n2", {"b", "a"}), badge("n1", {"a", "c"}), badge("n3", {}), badge("n0", {"z"})});
  map.setActive("n0", false);
  const auto state = map.activeState();
  EXPECT_EQ(state.capabilities, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(state.badgeIDs, (std::vector<std::string>{"n1", "n2", "n3"}));
  for (auto id : {"n1", "n2", "n3"}) map.setActive(id, false);
  EXPECT_EQ(map.activeState().badgeIDsJSON(), json(nullptr));
}

TEST(BadgeList, DecodesArraysAndNull) {
  auto list = decodeBadgeList(R"([{"nftTokenID":"n","capabilities":["c"],"stakeRequirement":2.5,"active":false}] trailing)");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].StakeRequirement, 2.5);
  EXPECT_TRUE(decodeBadgeList("null")->empty());
  EXPECT_FALSE(decodeBadgeList(R"({"nftTokenID":"n"})"));
  EXPECT_FALSE(decodeBadgeList(R"([{"capabilities":"c"}])"));
}

class BadgeRuntimeTest : public HostFixture {};

TEST_F(BadgeRuntimeTest, RefreshOutcomes) {
  auto runtime = makeRuntime();
  ASSERT_TRUE(runtime);
  std::vector<std::vector<DVEBadge>> shown;
  runtime->setCallbacks(nullptr, nullptr, [&](const std::vector<DVEBadge>& b) { shown.push_back(b); });

  gateway.scriptBadges("wallet-1", {ScriptedResponse::json(json::array({HostTestGateway::badge("n1", {"a"})}))});
  ASSERT_TRUE(runtime->refreshBadges(Context::background()));
  EXPECT_EQ(ids(runtime->badgesSnapshot()), std::vector<std::string>{"n1+"});
  auto request = gateway.requests("GET", "/api/v1/dve/badges/wallet-1").back();
  EXPECT_EQ(request.header("Authorization"), "Bearer token-1");

  // A failed refresh keeps the previous list and shows nothing new.
  const auto shownBefore = shown.size();
  gateway.scriptBadges("wallet-1", {ScriptedResponse::json({{"nftTokenID", "x"}})});
  auto object = runtime->refreshBadges(Context::background());
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().message().starts_with("decode host DVE badges: ")) << object.error().message();
  gateway.scriptBadges("wallet-1", {ScriptedResponse::text(503, "busy")});
  auto unavailable = runtime->refreshBadges(Context::background());
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message(), "fetch host DVE badges: gateway returned 503 Service Unavailable");
  EXPECT_EQ(ids(runtime->badgesSnapshot()), std::vector<std::string>{"n1+"});
  EXPECT_EQ(shown.size(), shownBefore);

  // 404: no badges at all.
  gateway.scriptBadges("wallet-1", {ScriptedResponse::json({{"error", "none"}}, 404)});
  ASSERT_TRUE(runtime->refreshBadges(Context::background()));
  EXPECT_TRUE(runtime->badgesSnapshot().empty());
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.back().empty());
}

TEST_F(BadgeRuntimeTest, ToggleNotifiesAndSynchronizes) {
  auto runtime = makeRuntime();
  ASSERT_TRUE(runtime);
  const std::string node = runtime->identity().NodeID;
  LineRecorder statuses;
  std::vector<std::vector<DVEBadge>> shown;
  runtime->setCallbacks(nullptr, statuses.callback(),
                        [&](const std::vector<DVEBadge>& b) { shown.push_back(b); });
  gateway.scriptBadges("wallet-1", {ScriptedResponse::json(json::array(
                                        {HostTestGateway::badge("n1", {"a"}), HostTestGateway::badge("n2", {"b"})}))});
  ASSERT_TRUE(runtime->refreshBadges(Context::background()));

  auto unknown = runtime->setBadgeActive("gone\"1", false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "host badge \"gone\\\"1\" was not found");

  ASSERT_TRUE(runtime->setBadgeActive("n1", false));
  EXPECT_EQ(ids(shown.back()), (std::vector<std::string>{"n1-", "n2+"}));
  ASSERT_TRUE(gateway.waitForRequests("PUT", HostTestGateway::statusPath(node), 1, std::chrono::seconds(5)));
  EXPECT_EQ(gateway.requests("PUT", HostTestGateway::statusPath(node)).back().body,
            R"({"badge_nft_ids":["n2"],"capabilities":["b"],"node_id":")" + node + R"("})");

  // A failed synchronisation is reported and the local change stays.
  gateway.scriptNodeStatus(node, {ScriptedResponse::text(502, "bad gateway")});
  ASSERT_TRUE(runtime->setBadgeActive("n2", false));
  ASSERT_TRUE(gateway.waitForRequests("PUT", HostTestGateway::statusPath(node), 2, std::chrono::seconds(5)));
  ASSERT_TRUE(statuses.waitForCount(1));
  EXPECT_EQ(statuses.lines(), std::vector<std::string>{
                          "Host badge update could not be synchronized: gateway returned 502 Bad Gateway: bad gateway"});
  EXPECT_EQ(runtime->activeBadgeState().badgeIDsJSON(), json(nullptr));
}

}  // namespace
}  // namespace zelko::host::testing
