// Registration, upkeep and deregistration of the host DVE against the test gateway.
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace zelko::host::testing {
namespace {

using json = nlohmann::json;

class RegistrationTest : public HostFixture {};

TEST_F(RegistrationTest, StartRegistersWithNullListsAndSortedMembers) {
  auto runtime = makeRuntime();
  ASSERT_TRUE(runtime);
  LineRecorder statuses;
  runtime->setCallbacks(nullptr, statuses.callback(), nullptr);
  ASSERT_TRUE(runtime->start(Context::background()));
  EXPECT_EQ(statuses.lines(), std::vector<std::string>{"Host DVE registered; badges are synchronized."});

  const auto& id = runtime->identity();
  auto registration = gateway.requests("POST", HostTestGateway::nodesPath);
  ASSERT_EQ(registration.size(), 1u);
  EXPECT_EQ(registration[0].body,
            R"({"badge_nft_ids":null,"browser_version":"linux/amd64","capabilities":null,"dve_uri":")" + id.DVEURI +
                R"(","extension_id":")" + id.MachineID + R"(","is_remote":false,"node_id":")" + id.NodeID +
                R"(","tee_type":"software","wallet_address":"wallet-1"})");
  EXPECT_EQ(registration[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(registration[0].header("Content-Type"), "application/json");
  // The badge list was asked for first.
  auto all = gateway.requests();
  auto badges = std::find_if(all.begin(), all.end(), [](auto& r) { return r.path == "/api/v1/dve/badges/wallet-1"; });
  auto reg = std::find_if(all.begin(), all.end(), [](auto& r) { return r.path == HostTestGateway::nodesPath; });
  EXPECT_LT(badges, reg);
}

TEST_F(RegistrationTest, AcceptedStatusesAndErrorQuotes) {
  auto runtime = makeRuntime();
  ASSERT_TRUE(runtime);
  const std::string node = runtime->identity().NodeID;
  gateway.scriptRegister({ScriptedResponse::json({}, 200)});
  EXPECT_TRUE(runtime->registerHost(Context::background()));

  gateway.scriptHeartbeat(node, {ScriptedResponse::text(201, "  created twice \n")});
  auto heartbeat = runtime->heartbeat(Context::background());
  ASSERT_FALSE(heartbeat);
  EXPECT_EQ(heartbeat.error().message(), "gateway returned 201 Created: created twice");

  const std::string longBody = std::string(4096, 'x') + "TAIL";
  gateway.scriptNodeStatus(node, {ScriptedResponse::text(500, longBody)});
  auto sync = runtime->syncRegistration(Context::background());
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error().message(), "gateway returned 500 Internal Server Error: " + std::string(4096, 'x'));

  gateway.scriptRegister({ScriptedResponse::text(409, "taken")});
  auto reg = runtime->start(Context::background());
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().message(), "gateway returned 409 Conflict: taken");
}

TEST_F(RegistrationTest, HeartbeatAndStatusBodies) {
  auto s = settings();
  s.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)); };
  auto runtime = makeRuntime(s);
  ASSERT_TRUE(runtime);
  gateway.scriptBadges("wallet-1", {ScriptedResponse::json(json::array(
                                        {HostTestGateway::badge("b2", {"b", "a"}), HostTestGateway::badge("b1", {"a", "c"})}))});
  ASSERT_TRUE(runtime->refreshBadges(Context::background()));
  ASSERT_TRUE(runtime->heartbeat(Context::background()));
  ASSERT_TRUE(runtime->syncRegistration(Context::background()));
  const std::string node = runtime->identity().NodeID;
  EXPECT_EQ(gateway.requests("PUT", HostTestGateway::heartbeatPath(node)).back().body,
            R"({"badge_nft_ids":["b1","b2"],"capabilities":["a","b","c"],"node_id":")" + node +
                R"(","timestamp":1700000000123})");
  EXPECT_EQ(gateway.requests("PUT", HostTestGateway::statusPath(node)).back().body,
            R"({"badge_nft_ids":["b1","b2"],"capabilities":["a","b","c"],"node_id":")" + node + R"("})");
}

TEST_F(RegistrationTest, MaintenanceSendsHeartbeatsAndRefreshesThenSyncs) {
  auto s = settings();
  s.heartbeatInterval = std::chrono::milliseconds(40);
  s.badgeRefreshInterval = std::chrono::milliseconds(100);
  auto runtime = makeRuntime(s);
  ASSERT_TRUE(runtime);
  const std::string node = runtime->identity().NodeID;
  // The second refresh fails: that period's status update is skipped.
  gateway.scriptBadges("wallet-1", {ScriptedResponse::json(json::array()), ScriptedResponse::json(json::array()),
                                    ScriptedResponse::text(500, "down"), ScriptedResponse::json(json::array())});
  ASSERT_TRUE(runtime->start(Context::background()));
  EXPECT_TRUE(gateway.waitForRequests("PUT", HostTestGateway::heartbeatPath(node), 3, std::chrono::seconds(10)));
  EXPECT_TRUE(gateway.waitForRequests("GET", "/api/v1/dve/badges/wallet-1", 4, std::chrono::seconds(10)));
  EXPECT_TRUE(gateway.waitForRequests("PUT", HostTestGateway::statusPath(node), 2, std::chrono::seconds(10)));
  runtime->close();
  const auto refreshes = gateway.requests("GET", "/api/v1/dve/badges/wallet-1").size();
  const auto heartbeats = gateway.requests("PUT", HostTestGateway::heartbeatPath(node)).size();
  // Status updates follow only successful periodic refreshes (the one at start and
  // the failed one are not followed), then the deregistration.
  const auto statuses = gateway.requests("PUT", HostTestGateway::statusPath(node));
  EXPECT_LE(statuses.size() - 1, refreshes - 2);
  EXPECT_EQ(statuses.back().body, R"({"node_id":")" + node + R"(","status":"inactive"})");
  // Nothing more after close.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(gateway.requests("PUT", HostTestGateway::heartbeatPath(node)).size(), heartbeats);
}

TEST_F(RegistrationTest, CloseDeregistersOnceAndWaitsForIt) {
  auto runtime = makeRuntime();
  ASSERT_TRUE(runtime);
  const std::string node = runtime->identity().NodeID;
  auto slow = ScriptedResponse::json({{"ok", true}});
  slow.delay = std::chrono::milliseconds(300);
  gateway.scriptNodeStatus(node, {slow});
  ASSERT_TRUE(runtime->start(Context::background()));
  std::thread other([&] { runtime->close(); });
  runtime->close();
  // Both callers return only after the one deregistration was answered.
  EXPECT_EQ(gateway.requests("PUT", HostTestGateway::statusPath(node)).size(), 1u);
  other.join();
  runtime->close();
  runtime.reset();
  EXPECT_EQ(gateway.requests("PUT", HostTestGateway::statusPath(node)).size(), 1u);
}

}  // namespace
}  // namespace zelko::host::testing
