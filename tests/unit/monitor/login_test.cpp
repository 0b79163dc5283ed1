// The Controller device login as the window shows it, against the test gateway.
#include <gtest/gtest.h>

#include <QImage>

#include "controller/session.h"
#include "monitor/canvas.h"
#include "support.h"
#include "test_gateway/test_gateway.h"

namespace zelko::monitor {
namespace {

using test::Harness;
using test::pump;
using test::pumpUntil;
using testsupport::ScriptedResponse;
using testsupport::TestGateway;

// A stored session that points the login at the test gateway, and fast polling.
struct LoginHarness : Harness {
  TestGateway gateway;
  std::shared_ptr<std::atomic<int>> refreshes = std::make_shared<std::atomic<int>>(0);
  LoginHarness() {
    EXPECT_TRUE(controller::saveControllerSession(gateway.baseURL(), "old-token", *env));
    seams.loginSettings.second = std::chrono::milliseconds(10);
    auto count = refreshes;
    seams.refreshMode = [count](const Context&) -> Result<controller::UserMode> {
      ++*count;
      return controller::UserMode("developer");
    };
  }
};

TEST(ControllerLogin, ShowsTheQRInItsBoxWithItsText) {
  LoginHarness h;
  auto state = h.build();
  state->login().beginControllerLogin();
  ASSERT_TRUE(pumpUntil([&] { return state->login().qr() != nullptr; }));
  EXPECT_EQ(state->login().status()->text(), "Scan this QR with ZELKO Controller to connect this desktop client.");
  auto* image = state->login().qrBox()->findChild<CanvasImage*>();
  ASSERT_EQ(image, state->login().qr());
  EXPECT_EQ(image->objectName(), "controller-login-qr.png");
  EXPECT_EQ(image->minimumSize(), QSize(180, 180));
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(image->png(), "PNG"));
  EXPECT_EQ(decoded.size(), QSize(260, 260));
  EXPECT_EQ(state->login().qrBox()->findChildren<CanvasImage*>().size(), 1);
  EXPECT_TRUE(state->login().loginActive());
}

TEST(ControllerLogin, EachOutcomeEndsInItsStatusText) {
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> status;
    std::string text;
    bool saved;
  };
  const Case cases[] = {
      {"approved",
       {TestGateway::statusAnswer("pending"), TestGateway::statusAnswer("approved", "new-jwt")},
       "Controller connected.",
       true},
      {"expired", {TestGateway::statusAnswer("expired")}, "Controller QR expired. Select Connect Controller by QR to try again.",
       false},
      {"refused with a reason", {TestGateway::statusAnswer("denied", "", "user said no")},
       "Controller QR was not approved: user said no", false},
      {"refused without a reason", {TestGateway::statusAnswer("rejected")}, "Controller QR was not approved: rejected", false},
      {"gateway error", {ScriptedResponse::json({{"error", "boom"}}, 500)},
       "The connection to ZELKO Controller was lost while waiting for the QR to be scanned. Select Connect "
       "Controller by QR to try again.",
       false},
      {"approved with a blank token", {TestGateway::statusAnswer("approved", "  ")},
       "ZELKO Controller approved this device, but the login could not be saved on this computer.", false},
  };
  for (const auto& c : cases) {
    LoginHarness h;
    h.gateway.scriptStatus(c.status);
    auto state = h.build();
    state->login().beginControllerLogin();
    EXPECT_TRUE(pumpUntil([&] { return state->login().status()->text().toStdString() == c.text; }))
        << c.name << ": " << state->login().status()->text().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !state->login().loginActive(); })) << c.name;
    pump();
    auto session = controller::loadControllerSession(*h.env);
    ASSERT_TRUE(session) << c.name;
    EXPECT_EQ(session->token, c.saved ? "new-jwt" : "old-token") << c.name;
    EXPECT_EQ(h.refreshes->load(), c.saved ? 1 : 0) << c.name;
    if (c.saved) {
      EXPECT_EQ(state->desktop().controllerModeValue()->text(), "Developer");
    }
  }
}

TEST(ControllerLogin, UnrecognisedPayloadShowsNoQR) {
  LoginHarness h;
  h.gateway.scriptInitiate({ScriptedResponse::json(TestGateway::initiateAnswer("code", "https://zelko.example/auth?token=1"))});
  auto state = h.build();
  state->login().beginControllerLogin();
  // A plain sentence first; the login's own line on request.
  EXPECT_TRUE(pumpUntil([&] {
    return state->login().status()->text() ==
           "ZELKO Controller could not be reached to make a login QR. Check this computer's internet connection, then "
           "select Connect Controller by QR to try again.";
  })) << state->login().status()->text().toStdString();
  pump();
  auto* details = state->login().details();
  EXPECT_TRUE(state->login().detailsButton()->isVisibleTo(state->window()));
  EXPECT_FALSE(details->isVisibleTo(state->window()));
  state->login().detailsButton()->click();
  EXPECT_TRUE(details->isVisibleTo(state->window()));
  EXPECT_EQ(details->text(), "Could not create Controller QR: Controller returned an unrecognized QR payload");
  EXPECT_EQ(state->login().detailsButton()->text(), "Hide details");
  EXPECT_EQ(state->login().qr(), nullptr);
  EXPECT_TRUE(state->login().qrBox()->findChildren<CanvasImage*>().empty());
}

TEST(ControllerLogin, TwoQuickPressesStartOneLogin) {
  LoginHarness h;
  auto state = h.build();
  QPushButton* connect = nullptr;
  for (auto* b : state->window()->findChildren<QPushButton*>())
    if (b->text() == "Connect Controller by QR") connect = b;
  ASSERT_NE(connect, nullptr);
  connect->click();
  connect->click();
  ASSERT_TRUE(pumpUntil([&] { return state->login().qr() != nullptr; }));
  connect->click();  // still polling: no second login
  ASSERT_TRUE(h.gateway.waitForRequests("POST", TestGateway::statusPath, 2, std::chrono::seconds(5)));
  EXPECT_EQ(h.gateway.requests("POST", TestGateway::initiatePath).size(), 1u);
}

}  // namespace
}  // namespace zelko::monitor
