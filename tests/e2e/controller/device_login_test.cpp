// The device login end to end against the test gateway: the QR code, the polling and
// every outcome's status text. Polling runs with a shortened second (50 ms) except
// in the one test at real timings.
#include <gtest/gtest.h>

#include <mutex>

#include "common/paths.h"
#include "controller/client_mode.h"
#include "controller/device_login.h"
#include "controller/session.h"
#include "test_gateway/test_gateway.h"
#include "test_support/temp_config.h"

namespace zelko::controller {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedResponse;
using testsupport::TestGateway;

constexpr auto unit = 50ms;
constexpr const char* jwt = "eyJ.secret-session-jwt.sig";
constexpr const char* scanText = "Scan this QR with ZELKO Controller to connect this desktop client.";
constexpr const char* expiredText = "Controller QR expired. Select Connect Controller by QR to try again.";

// What the login showed, as the desktop's two callbacks would receive it.
class Screen {
 public:
  DeviceLoginView view() {
    return {[this](const std::string& text) {
              std::lock_guard lock(mu_);
              statuses_.push_back(text);
            },
            [this](const std::string& png, const std::string& text) {
              std::lock_guard lock(mu_);
              qrImages_.push_back(png);
              statuses_.push_back(text);
            }};
  }
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  std::size_t qrCount() const {
    std::lock_guard lock(mu_);
    return qrImages_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> statuses_;
  std::vector<std::string> qrImages_;
};

class DeviceLoginTest : public ::testing::Test {
 protected:
  DeviceLoginSettings settings() {
    DeviceLoginSettings s;
    s.env = &config.env();
    s.defaultGateway = gateway.baseURL();
    s.second = unit;
    return s;
  }
  void run(const DeviceLoginSettings& s) {
    runDeviceLogin(Context::withTimeout(Context::background(), 60s), screen.view(), s);
  }
  void run() { run(settings()); }

  testing::TempConfig config;
  TestGateway gateway;
  Screen screen;
};

TEST_F(DeviceLoginTest, PendingTwiceThenApprovedSavesTheSessionAndRefreshesTheMode) {
  setCurrentControllerMode("", false);
  gateway.scriptStatus({TestGateway::statusAnswer("pending"), TestGateway::statusAnswer(""),
                        TestGateway::statusAnswer("approved", jwt)});
  gateway.addAccountWithRole(jwt, "developer");
  run();

  EXPECT_EQ(screen.statuses(), (std::vector<std::string>{scanText, "Controller connected."}));
  EXPECT_EQ(screen.qrCount(), 1u);
  auto session = loadControllerSession(config.env());
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->gateway, gateway.baseURL());
  EXPECT_EQ(session->token, jwt);
  EXPECT_EQ(currentControllerMode().mode, "developer");
  EXPECT_TRUE(currentControllerMode().verified);

  auto initiate = gateway.requests("POST", TestGateway::initiatePath);
  ASSERT_EQ(initiate.size(), 1u);
  EXPECT_EQ(initiate[0].body, "");
  EXPECT_FALSE(initiate[0].hasHeader("Content-Type"));
  EXPECT_FALSE(initiate[0].hasHeader("Authorization"));
  EXPECT_EQ(initiate[0].header("Accept"), "application/json");

  auto polls = gateway.requests("POST", TestGateway::statusPath);
  ASSERT_EQ(polls.size(), 3u);
  for (const auto& poll : polls) {
    EXPECT_EQ(nlohmann::json::parse(poll.body), (nlohmann::json{{"token", "device-code-1"}}));
    EXPECT_EQ(poll.header("Content-Type"), "application/json");
    EXPECT_EQ(poll.header("Accept"), "application/json");
    EXPECT_FALSE(poll.hasHeader("Authorization"));
  }
  // The first poll comes one interval after the QR code, then one per interval.
  for (std::size_t k = 0; k < polls.size(); ++k) {
    EXPECT_GE(polls[k].received - initiate[0].received, static_cast<int>(k + 1) * 2 * unit) << k;
  }

  auto me = gateway.requests("GET", TestGateway::mePath);
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), std::string("Bearer ") + jwt);
  for (const auto& text : screen.statuses()) EXPECT_EQ(text.find("secret-session-jwt"), std::string::npos);
}

TEST_F(DeviceLoginTest, EveryOutcomeShowsItsStatusText) {
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> initiate;  // empty: the default answer
    std::vector<ScriptedResponse> status;
    std::vector<std::string> want;
    std::size_t wantPolls;
  };
  auto garbage = ScriptedResponse::text(200, "not json", "application/json");
  const std::vector<Case> cases = {
      {"expired", {}, {TestGateway::statusAnswer("pending"), TestGateway::statusAnswer("expired")},
       {scanText, expiredText}, 2},
      {"refused with error", {}, {TestGateway::statusAnswer("denied", "", "User declined the login")},
       {scanText, "Controller QR was not approved: User declined the login"}, 1},
      {"refused without error", {}, {TestGateway::statusAnswer("denied")},
       {scanText, "Controller QR was not approved: denied"}, 1},
      {"status words are case-sensitive", {}, {TestGateway::statusAnswer("Approved", jwt)},
       {scanText, "Controller QR was not approved: Approved"}, 1},
      {"non-200 status", {}, {ScriptedResponse::json({{"error", "boom"}}, 500)},
       {scanText, "Controller connection check failed: Controller returned 500 Internal Server Error"}, 1},
      {"undecodable status", {}, {garbage},
       {scanText, "Controller connection check failed: invalid JSON near byte 2"}, 1},
      {"approved without a token", {}, {TestGateway::statusAnswer("approved")},
       {scanText, "Controller approved this device, but saving its session failed: Controller session token is empty"},
       1},
      {"foreign QR payload", {ScriptedResponse::json(TestGateway::initiateAnswer("dc", "https://evil.example/?t=1"))},
       {}, {"Could not create Controller QR: Controller returned an unrecognized QR payload"}, 0},
      {"QR prefix in other letter case",
       {ScriptedResponse::json(TestGateway::initiateAnswer("dc", "ZELKO://auth?token=x"))}, {},
       {"Could not create Controller QR: Controller returned an unrecognized QR payload"}, 0},
      {"incomplete device session", {ScriptedResponse::json(TestGateway::initiateAnswer("", "zelko://auth?token=x"))},
       {}, {"Could not create Controller QR: Controller returned an incomplete device session"}, 0},
      {"initiate refused", {ScriptedResponse::json({{"error", "down"}}, 503)}, {},
       {"Could not create Controller QR: Controller returned 503 Service Unavailable"}, 0},
      {"undecodable initiate", {garbage}, {}, {"Could not create Controller QR: invalid JSON near byte 2"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempConfig caseConfig;
    TestGateway caseGateway;
    if (!c.initiate.empty()) caseGateway.scriptInitiate(c.initiate);
    if (!c.status.empty()) caseGateway.scriptStatus(c.status);
    Screen caseScreen;
    auto s = settings();
    s.env = &caseConfig.env();
    s.defaultGateway = "https://unused.invalid";
    // The stored session's gateway is the one used.
    ASSERT_TRUE(saveControllerSession(caseGateway.baseURL(), "old-token", caseConfig.env()));
    runDeviceLogin(Context::withTimeout(Context::background(), 60s), caseScreen.view(), s);
    EXPECT_EQ(caseScreen.statuses(), c.want);
    EXPECT_EQ(caseScreen.qrCount(), c.want.size() > 1 ? 1u : 0u);
    EXPECT_EQ(caseGateway.requests("POST", TestGateway::statusPath).size(), c.wantPolls);
    // Only an approval with a token replaces the stored session.
    auto session = loadControllerSession(caseConfig.env());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, "old-token");
  }
}

TEST_F(DeviceLoginTest, InitiateClampsIntervalAndLifetime) {
  struct Case {
    long long expiresIn;  // negative: key left out
    long long interval;
    std::int64_t wantExpires;
    std::int64_t wantInterval;
  };
  const Case cases[] = {
      {-1, -1, 300, 2}, {0, 0, 300, 2}, {-5, 1, 300, 2}, {1, 2, 1, 2}, {600, 5, 600, 5},
      // At most an hour and a minute, whatever the gateway says.
      {3600, 60, 3600, 60}, {3601, 61, 3600, 60}, {10'000'000'000, 10'000'000'000, 3600, 60},
      {INT64_MAX, INT64_MAX, 3600, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.expiresIn << " / " << c.interval);
    gateway.scriptInitiate(
        {ScriptedResponse::json(TestGateway::initiateAnswer("dc", "zelko://auth?token=t", c.expiresIn, c.interval))});
    auto ticket = initiateDeviceLogin(Context::background(), gateway.baseURL(), net::defaultHttpClient());
    ASSERT_TRUE(ticket) << ticket.error().message();
    EXPECT_EQ(ticket->expiresIn, c.wantExpires);
    EXPECT_EQ(ticket->interval, c.wantInterval);
    EXPECT_EQ(ticket->deviceCode, "dc");
    EXPECT_EQ(ticket->qrPayload, "zelko://auth?token=t");
  }
  // Numbers of the wrong type are undecodable, not zero.
  gateway.scriptInitiate({ScriptedResponse::json(
      {{"device_code", "dc"}, {"qr_url", "zelko://auth?token=t"}, {"interval", "5"}})});
  auto bad = initiateDeviceLogin(Context::background(), gateway.baseURL(), net::defaultHttpClient());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "cannot decode string into the field \"interval\" of type integer");
}

TEST_F(DeviceLoginTest, IntervalZeroPollsEveryTwoSeconds) {
  gateway.scriptInitiate({ScriptedResponse::json(TestGateway::initiateAnswer("dc", "zelko://auth?token=t", -1, 0))});
  gateway.scriptStatus({TestGateway::statusAnswer("pending"), TestGateway::statusAnswer("pending"),
                        TestGateway::statusAnswer("pending"), TestGateway::statusAnswer("denied")});
  run();
  auto initiate = gateway.requests("POST", TestGateway::initiatePath);
  auto polls = gateway.requests("POST", TestGateway::statusPath);
  ASSERT_EQ(initiate.size(), 1u);
  ASSERT_EQ(polls.size(), 4u);
  // Ticks at one, two, three and four intervals of two seconds after the QR code.
  for (std::size_t k = 0; k < polls.size(); ++k) {
    EXPECT_GE(polls[k].received - initiate[0].received, static_cast<int>(k + 1) * 2 * unit) << k;
  }
}

TEST_F(DeviceLoginTest, ExpiresAtTheDeadlineWhenTheGatewayStaysPending) {
  // A lifetime of 3 "seconds" and an interval of 2: polls at 2 and 4, then the deadline.
  gateway.scriptInitiate({ScriptedResponse::json(TestGateway::initiateAnswer("dc", "zelko://auth?token=t", 3, 2))});
  run();
  EXPECT_EQ(screen.statuses(), (std::vector<std::string>{scanText, expiredText}));
  EXPECT_EQ(gateway.requests("POST", TestGateway::statusPath).size(), 2u);
  EXPECT_FALSE(loadControllerSession(config.env()));
}

TEST_F(DeviceLoginTest, AStatusCallThatHangsFailsAtItsOwnDeadline) {
  auto slow = TestGateway::statusAnswer("pending");
  slow.delay = 5s;
  gateway.scriptStatus({slow});
  auto s = settings();
  s.statusTimeout = 200ms;
  run(s);
  auto statuses = screen.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1], "Controller connection check failed: POST \"" + gateway.baseURL() +
                             "/api/auth/device/status\": context deadline exceeded");
}

// A huge interval handed straight to the polling (as a ticket from anywhere) is still
// clamped: one poll after the longest interval, then the expiry, instead of a poll
// loop spinning on an overflowed duration.
TEST_F(DeviceLoginTest, HugeNumbersNeitherSpinNorExpireAtOnce) {
  auto s = settings();
  s.second = 10ms;
  const DeviceLoginTicket ticket{"dc", "zelko://auth?token=t", 3, INT64_MAX};
  pollControllerLogin(Context::withTimeout(Context::background(), 60s), gateway.baseURL(), ticket, screen.view(), s);
  EXPECT_EQ(gateway.requests("POST", TestGateway::statusPath).size(), 1u);
  EXPECT_EQ(screen.statuses(), (std::vector<std::string>{expiredText}));

  // A lifetime past any clock's range polls like a normal one.
  gateway.scriptStatus({TestGateway::statusAnswer("pending"), TestGateway::statusAnswer("denied")});
  const DeviceLoginTicket forever{"dc", "zelko://auth?token=t", INT64_MAX, 2};
  pollControllerLogin(Context::withTimeout(Context::background(), 60s), gateway.baseURL(), forever, screen.view(), s);
  EXPECT_EQ(screen.statuses().back(), "Controller QR was not approved: denied");
}

// A QR code holds at most 2331 bytes at the medium level: a longer payload is refused
// with a status line before the encoder sees it; one past the answer cap never arrives.
TEST_F(DeviceLoginTest, APayloadLongerThanAQRCodeHoldsIsRefused) {
  const std::string prefix = "zelko://auth?token=";
  const std::string tooLong = "Could not create Controller QR: Controller returned a QR payload of ";
  const std::pair<std::size_t, std::string> cases[] = {
      {2331, ""},
      {2332, tooLong + "2332 bytes, more than a QR code holds (2331 bytes)"},
      {100'000, tooLong + "100000 bytes, more than a QR code holds (2331 bytes)"},
      {std::size_t(50) << 20, "Could not create Controller QR: Controller answer is larger than 1048576 bytes"},
  };
  for (const auto& [size, status] : cases) {
    const std::string payload = prefix + std::string(size - prefix.size(), 'q');
    gateway.scriptInitiate({ScriptedResponse::json(TestGateway::initiateAnswer("dc", payload, 1, 2))});
    gateway.scriptStatus({TestGateway::statusAnswer("denied")});
    Screen fresh;
    runDeviceLogin(Context::withTimeout(Context::background(), 60s), fresh.view(), settings());
    if (status.empty()) {
      EXPECT_EQ(fresh.qrCount(), 1u) << size;
      continue;
    }
    EXPECT_EQ(fresh.qrCount(), 0u) << size;
    EXPECT_EQ(fresh.statuses(), (std::vector<std::string>{status})) << size;
  }
}

TEST_F(DeviceLoginTest, UntrustedGatewayEndsBeforeAnyCall) {
  auto s = settings();
  s.defaultGateway = "http://gateway.example.com";
  run(s);
  EXPECT_EQ(screen.statuses(),
            (std::vector<std::string>{"Controller connection unavailable: Controller connection requires HTTPS (HTTP "
                                      "is allowed only for loopback development)"}));
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(DeviceLoginTest, AnInvalidStoredSessionFallsBackToTheDefaultGateway) {
  auto path = controllerSessionPath(config.env());
  ASSERT_TRUE(path);
  ASSERT_TRUE(createDirs(path->parent_path(), fs::perms::owner_all));
  ASSERT_TRUE(writeFile(*path, R"({"gateway":"http://gateway.example.com","token":"t"})", fs::perms::owner_read |
                                                                                            fs::perms::owner_write));
  gateway.scriptStatus({TestGateway::statusAnswer("denied")});
  run();
  EXPECT_EQ(gateway.requests("POST", TestGateway::initiatePath).size(), 1u);
}

TEST_F(DeviceLoginTest, OneLoginAtATimeAndStopEndsItQuietly) {
  DeviceLogin login(screen.view(), settings());
  EXPECT_TRUE(login.begin());
  EXPECT_FALSE(login.begin());
  EXPECT_TRUE(login.active());
  ASSERT_TRUE(gateway.waitForRequests("POST", TestGateway::statusPath, 1, 10s));
  EXPECT_FALSE(login.begin());
  login.stop();
  EXPECT_FALSE(login.active());
  EXPECT_EQ(gateway.requests("POST", TestGateway::initiatePath).size(), 1u);
  EXPECT_EQ(screen.statuses(), (std::vector<std::string>{scanText}));

  // After it ended, a new login creates a new device code and QR code.
  gateway.scriptStatus({TestGateway::statusAnswer("denied")});
  EXPECT_TRUE(login.begin());
  login.wait();
  EXPECT_FALSE(login.active());
  EXPECT_EQ(gateway.requests("POST", TestGateway::initiatePath).size(), 2u);
  EXPECT_EQ(screen.statuses().back(), "Controller QR was not approved: denied");
  EXPECT_EQ(screen.qrCount(), 2u);
}

TEST_F(DeviceLoginTest, RealTimingsPollAtTwoSecondIntervals) {
  gateway.scriptInitiate({ScriptedResponse::json(TestGateway::initiateAnswer("dc", "zelko://auth?token=t", 300, 0))});
  gateway.scriptStatus({TestGateway::statusAnswer("pending"), TestGateway::statusAnswer("approved", jwt)});
  auto s = settings();
  s.second = 1s;
  s.afterApproval = [](const Context&) {};
  run(s);
  EXPECT_EQ(screen.statuses().back(), "Controller connected.");
  auto initiate = gateway.requests("POST", TestGateway::initiatePath);
  auto polls = gateway.requests("POST", TestGateway::statusPath);
  ASSERT_EQ(initiate.size(), 1u);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_GE(polls[0].received - initiate[0].received, 2s);
  EXPECT_GE(polls[1].received - initiate[0].received, 4s);
}

}  // namespace
}  // namespace zelko::controller
