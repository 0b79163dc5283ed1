// Texts from the gateway and the server reach the window as plain text, cut to what a
// label can show: markup is shown as its characters, never rendered or followed.
#include <gtest/gtest.h>

#include "controller/session.h"
#include "support.h"
#include "test_gateway/test_gateway.h"

namespace zelko::monitor {
namespace {

using test::Harness;
using test::pump;
using test::pumpUntil;
using testsupport::ScriptedResponse;
using testsupport::TestGateway;

TEST(OutsideText, EveryLabelOfTheWindowIsPlainText) {
  Harness h;
  auto state = h.build();
  const auto labels = state->window()->findChildren<QLabel*>();
  ASSERT_FALSE(labels.empty());
  for (auto* label : labels) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString() << ": "
                                                  << label->text().toStdString();
  }
}

TEST(OutsideText, ShownTextCutsWithAnEllipsisOnACharacterBoundary) {
  EXPECT_EQ(shownText(std::string_view("short"), 10), "short");
  EXPECT_EQ(shownText(std::string_view("0123456789"), 10), "0123456789");
  EXPECT_EQ(shownText(std::string_view("0123456789A"), 10), QString("012345678…"));
  // A character outside the basic plane (two UTF-16 units) is kept whole or dropped.
  EXPECT_EQ(shownText(std::string_view("12345678\xF0\x9F\x98\x80" "tail"), 10), QString("12345678…"));
  // Invalid UTF-8 shows as replacement characters, still cut.
  EXPECT_EQ(shownText(std::string(50, '\xff'), 10).size(), 10);
}

// The gateway's refusal reason as the login's status line.
TEST(OutsideText, GatewayMarkupIsShownAsItsCharacters) {
  // Long, yet inside the answer cap (a longer answer never reaches the label).
  const std::string longError(900'000, 'w');
  struct Case {
    std::string error;
    std::string shown;
  };
  const Case cases[] = {
      {R"(<img src="/dev/zero">)", R"(Controller QR was not approved: <img src="/dev/zero">)"},
      {"<span style=\"color:#00c853\">Controller connected.</span>",
       "Controller QR was not approved: <span style=\"color:#00c853\">Controller connected.</span>"},
      {longError, "Controller QR was not approved: " + std::string(kShownTextLimit - 33, 'w') + "…"},
  };
  for (const auto& c : cases) {
    Harness h;
    TestGateway gateway;
    ASSERT_TRUE(controller::saveControllerSession(gateway.baseURL(), "token", *h.env));
    h.seams.loginSettings.second = std::chrono::milliseconds(10);
    gateway.scriptStatus({TestGateway::statusAnswer("denied", "", c.error)});
    auto state = h.build();
    state->login().beginControllerLogin();
    auto* status = state->login().status();
    EXPECT_TRUE(pumpUntil([&] { return status->text().startsWith("Controller QR was not approved"); }))
        << status->text().toStdString();
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_EQ(status->text().toStdString(), c.shown);
  }
}

// The server's reason phrase in the health card, and its failover phase in the tile.
TEST(OutsideText, ServerTextsAreShownPlainAndCut) {
  Harness h;
  const std::string phase = "<b>" + std::string(100, 'p') + "</b>";
  h.seams.httpGet = [phase](const std::string& url, std::chrono::milliseconds, std::size_t) -> Result<net::HttpResponse> {
    net::HttpResponse r;
    if (url.ends_with("/health")) {
      r.status = 404;
      r.reason = R"(<img src="/dev/zero">)";
    } else {
      r.status = 200;
      r.body = nlohmann::json{{"data", {{"phase", phase}, {"rootStatus", 1}}}}.dump();
    }
    return r;
  };
  auto state = h.build();
  state->health().refreshHealthStatus();
  state->health().refreshFailoverStatus();
  pump();
  EXPECT_EQ(state->health().message()->text().toStdString(),
            R"(Server is reachable but not yet healthy. (404 <img src="/dev/zero">))");
  EXPECT_EQ(state->health().failoverValue()->text().toStdString(), "<b>" + std::string(kTileTextLimit - 4, 'p') + "…");
}

}  // namespace
}  // namespace zelko::monitor
