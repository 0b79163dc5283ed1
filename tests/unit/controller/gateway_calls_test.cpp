// The gateway's JSON calls and the account-mode lookup, against the test gateway.
#include <gtest/gtest.h>

#include "controller/client_mode.h"
#include "controller/gateway_json.h"
#include "controller/session.h"
#include "test_support/temp_config.h"
#include "test_gateway/flood_answers.h"
#include "test_gateway/test_gateway.h"

namespace zelko::controller {
namespace {

using testsupport::ScriptedResponse;
using testsupport::TestGateway;

constexpr const char* secret = "secret-jwt-value";

class GatewayCalls : public ::testing::Test {
 protected:
  Context ctx = Context::withTimeout(Context::background(), std::chrono::seconds(20));
  TestGateway gateway;
  net::HttpClient& client = net::defaultHttpClient();
};

TEST_F(GatewayCalls, PlainCallSendsJSONOnlyWithABody) {
  gateway.script("POST", "/echo", {ScriptedResponse::json({{"ok", true}})});
  nlohmann::json out;
  ASSERT_TRUE(controllerJSON(ctx, client, "POST", gateway.baseURL() + "/echo", nlohmann::json{{"token", "dc"}}, out));
  EXPECT_EQ(out, (nlohmann::json{{"ok", true}}));
  ASSERT_TRUE(controllerJSON(ctx, client, "POST", gateway.baseURL() + "/echo", std::nullopt, out));

  auto seen = gateway.requests("POST", "/echo");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(seen[0].body), (nlohmann::json{{"token", "dc"}}));
  EXPECT_FALSE(seen[0].hasHeader("Authorization"));
  EXPECT_EQ(seen[1].header("Accept"), "application/json");
  EXPECT_FALSE(seen[1].hasHeader("Content-Type"));
  EXPECT_EQ(seen[1].body, "");
}

TEST_F(GatewayCalls, AuthenticatedCallSendsTheBearerToken) {
  gateway.addAccountWithRole(secret, "developer");
  ControllerMeResponse me;
  ASSERT_TRUE(authenticatedControllerJSON(ctx, client, gateway.baseURL() + "/api/auth/me", secret, me));
  EXPECT_EQ(me.role, "developer");
  auto seen = gateway.requests("GET", "/api/auth/me");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + secret);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
}

TEST_F(GatewayCalls, PlainAndAuthenticatedCallsReportFailuresDifferently) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::string plain;          // error of the plain call
    std::string authenticated;  // error of the authenticated call
  };
  std::vector<Case> cases = {
      {"not found", ScriptedResponse::json({{"error", "nope"}}, 404), "Controller returned 404 Not Found",
       "Controller returned 404 Not Found"},
      {"own reason phrase", [] { auto r = ScriptedResponse::text(503, "busy"); r.reason = "Try Later"; return r; }(),
       "Controller returned 503 Try Later", "Controller returned 503 Try Later"},
      {"201 is not 200", ScriptedResponse::json({{"role", "pro"}}, 201), "Controller returned 201 Created",
       "Controller returned 201 Created"},
      {"undecodable", ScriptedResponse::text(200, std::string("{\"role\":\"") + secret),
       "unexpected end of JSON input", "decode Controller response: unexpected end of JSON input"},
      {"wrong type", ScriptedResponse::json({{"role", 7}}),
       "cannot decode number into the field \"role\" of type string",
       "decode Controller response: cannot decode number into the field \"role\" of type string"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway.script("GET", "/case", {c.answer});
    ControllerMeResponse me;
    auto plain = controllerJSON(ctx, client, "GET", gateway.baseURL() + "/case", std::nullopt, me);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), c.plain);
    auto authed = authenticatedControllerJSON(ctx, client, gateway.baseURL() + "/case", secret, me);
    ASSERT_FALSE(authed);
    EXPECT_EQ(authed.error().message(), c.authenticated);
    EXPECT_EQ(authed.error().message().find(secret), std::string::npos);
  }
}

TEST_F(GatewayCalls, FirstJSONValueIsDecodedAndTrailingDataIgnored) {
  gateway.script("GET", "/two", {ScriptedResponse::text(200, R"({"role":"pro"} {"role":"x"})", "application/json")});
  ControllerMeResponse me;
  ASSERT_TRUE(controllerJSON(ctx, client, "GET", gateway.baseURL() + "/two", std::nullopt, me));
  EXPECT_EQ(me.role, "pro");
}

TEST_F(GatewayCalls, LookupMapsTheRoleAndWrapsFailures) {
  gateway.addAccountWithRole(secret, "  Admin ");
  auto mode = lookupControllerMode(ctx, gateway.baseURL() + "/", secret);
  ASSERT_TRUE(mode) << mode.error().message();
  EXPECT_EQ(*mode, "administrator");

  auto refused = lookupControllerMode(ctx, gateway.baseURL(), "unknown-token");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "verify Controller identity: Controller returned 401 Unauthorized");

  auto blank = lookupControllerMode(ctx, gateway.baseURL(), "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Controller access token is unavailable");

  auto untrusted = lookupControllerMode(ctx, "http://gw.example.com", secret);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message(),
            "Controller connection requires HTTPS (HTTP is allowed only for loopback development)");
  EXPECT_EQ(gateway.requests("GET", "/api/auth/me").size(), 2u);
}

TEST_F(GatewayCalls, RefreshSetsOrClearsTheCurrentMode) {
  testing::TempConfig config;
  gateway.addAccountWithRole(secret, "investor");
  ASSERT_TRUE(saveControllerSession(gateway.baseURL(), secret, config.env()));
  auto mode = refreshControllerMode(ctx, config.env());
  ASSERT_TRUE(mode) << mode.error().message();
  EXPECT_EQ(*mode, "investor");
  EXPECT_EQ(currentControllerMode().mode, "investor");
  EXPECT_TRUE(currentControllerMode().verified);

  // An unknown role is a successful lookup of the empty mode.
  gateway.addAccountWithRole(secret, "user");
  mode = refreshControllerMode(ctx, config.env());
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, "");
  EXPECT_TRUE(currentControllerMode().verified);

  setCurrentControllerMode("investor", true);
  ASSERT_TRUE(saveControllerSession(gateway.baseURL(), "revoked", config.env()));
  mode = refreshControllerMode(ctx, config.env());
  ASSERT_FALSE(mode);
  EXPECT_EQ(currentControllerMode().mode, "");
  EXPECT_FALSE(currentControllerMode().verified);

  setCurrentControllerMode("investor", true);
  testing::TempConfig empty;
  mode = refreshControllerMode(ctx, empty.env());
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error().message(), "no Controller session; scan the QR code in ZELKO Client");
  EXPECT_FALSE(currentControllerMode().verified);
}

// Endless answers end at 1 MiB: a success whose JSON never closes is an answer too
// large, an error status keeps its status text.
TEST_F(GatewayCalls, EndlessAnswersEndAtTheCap) {
  using testsupport::Flood;
  gateway.routeTakeover("POST", "/plain", testsupport::floodAnswer(Flood::plain));
  gateway.routeTakeover("POST", "/gzip", testsupport::floodAnswer(Flood::gzip));
  gateway.routeTakeover("POST", "/failing", testsupport::floodAnswer(Flood::plain, 502));
  gateway.routeTakeover("GET", "/gzip", testsupport::floodAnswer(Flood::gzip));
  const std::pair<std::string, std::string> plainCases[] = {
      {"/plain", "Controller answer is larger than 1048576 bytes"},
      {"/gzip", "Controller answer is larger than 1048576 bytes"},
      {"/failing", "Controller returned 502 Flood"},
  };
  for (const auto& [path, error] : plainCases) {
    nlohmann::json out;
    auto st = controllerJSON(ctx, client, "POST", gateway.baseURL() + path, std::nullopt, out);
    ASSERT_FALSE(st) << path;
    EXPECT_EQ(st.error().message(), error) << path;
  }
  ControllerMeResponse me;
  auto st = authenticatedControllerJSON(ctx, client, gateway.baseURL() + "/gzip", secret, me);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "decode Controller response: Controller answer is larger than 1048576 bytes");
}

}  // namespace
}  // namespace zelko::controller
