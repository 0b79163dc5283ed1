// The health and failover probes against a real HTTP server, the card's display,
// the footer button, the endpoint rows and the probing loop.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <QDialog>
#include <QPlainTextEdit>

#include <atomic>
#include <thread>

#include "common/console.h"
#include "monitor/health_dot.h"
#include "monitor/health_probe.h"
#include "monitor/log_view.h"
#include "monitor/theme.h"
#include "support.h"
#include "test_gateway/http_test_server.h"

namespace zelko::monitor {
namespace {

using test::Harness;
using test::pump;
using test::pumpUntil;
using testsupport::HttpTestServer;
using testsupport::ScriptedResponse;

constexpr const char* kHealth = "/health";
constexpr const char* kFailover = "/api/v1/monitor/root-failover";

struct ServerHarness : Harness {
  HttpTestServer server;
  ServerHarness() {
    seams.port = std::to_string(server.port());
    seams.httpGet = probeHttpGet();
  }
};

TEST(HealthProbe, ClassifiesEachAnswer) {
  struct Case {
    int code;
    ServerHealthStatus status;
    std::string detail;
  };
  const Case cases[] = {
      {200, ServerHealthStatus::Healthy, "Health check is returning HTTP 200. (200 OK)"},
      {503, ServerHealthStatus::Starting, "Waiting for the health endpoint to respond. (503 Service Unavailable)"},
      {404, ServerHealthStatus::Degraded, "Server is reachable but not yet healthy. (404 Not Found)"},
      {301, ServerHealthStatus::Degraded, "Server is reachable but not yet healthy. (301 Moved Permanently)"},
      {502, ServerHealthStatus::Unhealthy, "Server responded with an error. (502 Bad Gateway)"},
      {500, ServerHealthStatus::Unhealthy, "Server responded with an error. (500 Internal Server Error)"},
  };
  ServerHarness h;
  EXPECT_EQ(healthAddress(h.seams), "http://localhost:" + h.seams.port + "/health");
  for (const auto& c : cases) {
    h.server.script("GET", kHealth, {ScriptedResponse::text(c.code, "")});
    const auto probe = probeServerHealth(h.seams);
    EXPECT_EQ(probe.status, c.status) << c.code;
    EXPECT_EQ(probe.detail, c.detail) << c.code;
  }
}

TEST(HealthProbe, NoAnswerMeansStartingWithTheErrorInParentheses) {
  Harness h;
  std::uint16_t closedPort;
  {
    HttpTestServer gone;
    closedPort = gone.port();
  }
  h.seams.port = std::to_string(closedPort);
  h.seams.httpGet = probeHttpGet();
  const auto refused = probeServerHealth(h.seams);
  EXPECT_EQ(refused.status, ServerHealthStatus::Starting);
  EXPECT_TRUE(refused.detail.starts_with("Waiting for the health endpoint to respond. (")) << refused.detail;
  EXPECT_TRUE(refused.detail.ends_with(")"));
  EXPECT_GT(refused.detail.size(), std::string("Waiting for the health endpoint to respond. ()").size());

  // An answer slower than 800 milliseconds counts as none.
  ServerHarness slow;
  slow.server.script("GET", kHealth, {[] {
                       auto r = ScriptedResponse::text(200, "");
                       r.delay = std::chrono::milliseconds(1500);
                       return r;
                     }()});
  const auto late = probeServerHealth(slow.seams);
  EXPECT_EQ(late.status, ServerHealthStatus::Starting);
  EXPECT_TRUE(late.detail.starts_with("Waiting for the health endpoint to respond. (")) << late.detail;
}

TEST(HealthProbe, StoppedContainerMakesNoRequest) {
  ServerHarness h;
  h.running->store(false);
  const auto probe = probeServerHealth(h.seams);
  EXPECT_EQ(probe.status, ServerHealthStatus::Stopped);
  EXPECT_EQ(probe.detail, "Container is not running.");
  EXPECT_EQ(probeFailoverStatus(h.seams), "n/a");
  EXPECT_TRUE(h.server.requests().empty());
}

// Without an engine the container's state is unknown: the card says Docker is not
// reachable and how to start it, instead of a stopped server.
TEST(HealthProbe, UnreachableEngineIsNotAStoppedContainer) {
  ServerHarness h;
  h.running->store(false);
  h.seams.os = OsFamily::linux;
  std::optional<std::string> problem = "exit status 1: Cannot connect to the Docker daemon at unix:///x.sock.";
  h.seams.engineProblem = [&problem](const Context&) { return problem; };
  const auto down = probeServerHealth(h.seams);
  EXPECT_EQ(down.status, ServerHealthStatus::EngineUnreachable);
  EXPECT_EQ(down.detail,
            "Docker is not reachable (exit status 1: Cannot connect to the Docker daemon at unix:///x.sock.). Start "
            "the engine with: sudo systemctl start docker If it runs already, your user may not reach its socket: "
            "sudo usermod -aG docker $USER, then log in again.");
  EXPECT_EQ(label(down.status), "Docker Unreachable");
  problem.reset();
  EXPECT_EQ(probeServerHealth(h.seams).status, ServerHealthStatus::Stopped);
  EXPECT_TRUE(h.server.requests().empty());
}

TEST(FailoverProbe, ShowsThePhaseAndWhetherRootIsDown) {
  struct Case {
    ScriptedResponse answer;
    std::string shown;
  };
  auto slow = ScriptedResponse::json({{"data", {{"phase", "normal"}, {"rootStatus", 1}}}});
  slow.delay = std::chrono::milliseconds(2600);
  const Case cases[] = {
      {ScriptedResponse::json({{"data", {{"phase", "normal"}, {"rootStatus", 1}}}}), "normal"},
      {ScriptedResponse::json({{"data", {{"phase", "failover"}, {"rootStatus", 0}}}}), "failover (root down)"},
      {ScriptedResponse::json({{"data", {{"phase", "recovering"}}}}), "recovering (root down)"},
      {ScriptedResponse::json(nlohmann::json::parse(R"({"data": {"phase": "x", "rootStatus": 2}, "extra": true})")),
       "x (root down)"},
      {ScriptedResponse::json({{"data", {{"phase", ""}, {"rootStatus", 1}}}}), "n/a"},
      {ScriptedResponse::json({{"other", 1}}), "n/a"},
      {ScriptedResponse::json({{"data", {{"phase", 7}}}}), "n/a"},
      {ScriptedResponse::json({{"data", {{"phase", "normal"}, {"rootStatus", "1"}}}}), "n/a"},
      {ScriptedResponse::text(200, "{not json"), "n/a"},
      {ScriptedResponse::json({{"data", {{"phase", "normal"}, {"rootStatus", 1}}}}, 500), "n/a"},
      {slow, "unreachable"},
  };
  ServerHarness h;
  for (const auto& c : cases) {
    h.server.script("GET", kFailover, {c.answer});
    EXPECT_EQ(probeFailoverStatus(h.seams), c.shown) << c.answer.body;
  }
  h.server.stop();
  EXPECT_EQ(probeFailoverStatus(h.seams), "unreachable");
}

TEST(FailoverProbe, TheTileShowsThePhaseInWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"failing_over (root down)", "Failing over — root down"},
      {"normal", "Normal"},
      {"root-recovered", "Root recovered"},
      {"n/a", "Not reported"},
      {"unreachable", "No answer"},
      {"Ärger (root down)", "Ärger — root down"},  // not ASCII: left as it is
  };
  for (const auto& [probed, shown] : cases) EXPECT_EQ(failoverDisplayText(probed), shown) << probed;
}

// A server that keeps answering "starting" is called unhealthy once the start-up
// allowance has passed since the first such answer; any other answer starts over.
TEST(HealthDisplay, StartingForLongerThanTheAllowanceIsUnhealthy) {
  Harness h;
  h.seams.startupAllowance = std::chrono::seconds(120);
  auto state = h.build();
  auto& panel = state->health();
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const HealthProbe starting{ServerHealthStatus::Starting, "Waiting for the health endpoint to respond. (503 Service Unavailable)"};
  struct Step {
    std::chrono::seconds at;
    HealthProbe probe;
    ServerHealthStatus want;
  };
  const Step steps[] = {
      {std::chrono::seconds(0), starting, ServerHealthStatus::Starting},
      {std::chrono::seconds(119), starting, ServerHealthStatus::Starting},
      {std::chrono::seconds(120), starting, ServerHealthStatus::Unhealthy},
      {std::chrono::seconds(500), starting, ServerHealthStatus::Unhealthy},
      {std::chrono::seconds(501), {ServerHealthStatus::Healthy, "ok"}, ServerHealthStatus::Healthy},
      {std::chrono::seconds(502), starting, ServerHealthStatus::Starting},
      {std::chrono::seconds(621), starting, ServerHealthStatus::Starting},
      {std::chrono::seconds(622), starting, ServerHealthStatus::Unhealthy},
  };
  for (const auto& step : steps) {
    const auto judged = panel.judgeStartup(step.probe, t0 + step.at);
    EXPECT_EQ(judged.status, step.want) << step.at.count();
    if (step.want == ServerHealthStatus::Unhealthy) {
      EXPECT_EQ(judged.detail,
                "The server has not become healthy within 2m0s of starting. Waiting for the health endpoint to respond. "
                "(503 Service Unavailable) Its log may say why: See Server Logs.");
    }
  }
}

QPushButton* footerButton(GuiState& s) { return s.health().serverButton(); }

TEST(HealthDisplay, CardShowsEachResultAndTheButtonFlipsOnlyAroundStopped) {
  struct Step {
    ServerHealthStatus status;
    const char* title;
    const char* button;
  };
  // Healthy -> Degraded leaves the button; entering and leaving Stopped relabel it.
  const Step steps[] = {
      {ServerHealthStatus::Healthy, "HEALTHY", "Stop Server"},
      {ServerHealthStatus::Degraded, "DEGRADED", "Stop Server"},
      {ServerHealthStatus::Stopped, "STOPPED", "Restart Server"},
      {ServerHealthStatus::Stopped, "STOPPED", "Restart Server"},
      {ServerHealthStatus::Unknown, "UNKNOWN", "Stop Server"},
      {ServerHealthStatus::Unhealthy, "UNHEALTHY", "Stop Server"},
      {ServerHealthStatus::Stopped, "STOPPED", "Restart Server"},
      {ServerHealthStatus::Starting, "STARTING", "Stop Server"},
      // No engine: the container does not run either, and Stopped after it keeps the restart.
      {ServerHealthStatus::EngineUnreachable, "DOCKER UNREACHABLE", "Restart Server"},
      {ServerHealthStatus::Stopped, "STOPPED", "Restart Server"},
      {ServerHealthStatus::Healthy, "HEALTHY", "Stop Server"},
  };
  Harness h;
  auto state = h.build();
  EXPECT_EQ(state->health().title()->text(), "UNKNOWN");
  EXPECT_EQ(state->health().message()->text(), "Health state has not been determined yet.");
  EXPECT_EQ(state->health().lastProbe().detail, "Waiting for the first health probe.");
  int n = 0;
  for (const auto& s : steps) {
    const std::string detail = "detail " + std::to_string(++n);
    state->health().updateHealthStatus(s.status, detail);
    pump();
    EXPECT_EQ(state->health().title()->text(), s.title);
    EXPECT_EQ(textColour(state->health().title()), textColor(s.status, palette::statusCard())) << s.title;
    EXPECT_GE(contrastRatio(textColour(state->health().title()), palette::statusCard()), kMinimumTextContrast);
    EXPECT_EQ(state->health().message()->text().toStdString(), detail);
    EXPECT_EQ(state->health().dot()->status(), s.status);
    EXPECT_EQ(footerButton(*state)->text(), s.button) << n;
    EXPECT_EQ(state->health().lastProbe().status, s.status);
  }
}

TEST(HealthDisplay, FooterButtonStopsOrRestartsAndReportsOnTheConsole) {
  Harness h;
  test::TempDir logs;
  const int out = ::open((logs.path() / "out").c_str(), O_CREAT | O_WRONLY, 0600);
  const int err = ::open((logs.path() / "err").c_str(), O_CREAT | O_WRONLY, 0600);
  Console console(out, err);
  h.seams.console = &console;
  bool failNext = false;
  auto rec = h.rec;
  h.seams.docker = [rec, &failNext](const Context&, const std::vector<std::string>& args) -> Status {
    std::lock_guard lock(rec->mu);
    rec->dockerCalls.push_back(args);
    if (failNext) return fail("exit status 1", ErrorKind::exitStatus, 1);
    return {};
  };
  auto state = h.build();
  state->health().serverButton()->click();
  state->tasks().wait();
  state->health().updateHealthStatus(ServerHealthStatus::Stopped, "Container is not running.");
  pump();
  state->health().serverButton()->click();
  state->tasks().wait();
  failNext = true;
  EXPECT_FALSE(state->health().actionStatus()->isVisibleTo(state->window()));
  state->health().serverButton()->click();
  state->tasks().wait();
  pump();
  // The failure is shown in the window too, with docker's words.
  EXPECT_EQ(state->health().actionStatus()->text(), "Could not restart the server — exit status 1");
  EXPECT_TRUE(state->health().actionStatus()->isVisibleTo(state->window()));
  state->health().updateHealthStatus(ServerHealthStatus::Healthy, "");
  pump();
  state->health().serverButton()->click();
  state->tasks().wait();
  pump();
  EXPECT_EQ(state->health().actionStatus()->text(), "Could not stop the server — exit status 1");
  ::close(out);
  ::close(err);
  EXPECT_EQ(h.rec->docker(), (std::vector<std::vector<std::string>>{{"stop", "devarizarar"},
                                                                    {"start", "devarizarar"},
                                                                    {"start", "devarizarar"},
                                                                    {"stop", "devarizarar"}}));
  EXPECT_EQ(test::slurp(logs.path() / "out"), "✓ Container stopped via GUI\n✓ Container restarted via GUI\n");
  EXPECT_EQ(test::slurp(logs.path() / "err"),
            "⚠ restart via GUI failed: exit status 1\n⚠ stop via GUI failed: exit status 1\n");
}

TEST(HealthPanel, EndpointRowsAndPortTilesFollowTheOption) {
  Harness h;
  h.seams.port = "9999";
  auto state = h.build();
  auto* w = state->window();
  EXPECT_EQ(w->findChild<QLabel*>("healthEndpointValue")->text(), "http://localhost:9999/health");
  EXPECT_EQ(w->findChild<QLabel*>("portValue")->text(), "9999");
  EXPECT_EQ(state->health().failoverValue()->text(), "checking…");
  std::vector<std::pair<QString, QString>> rows;
  auto names = w->findChildren<QLabel*>("endpointName");
  auto values = w->findChildren<QLabel*>("endpointValue");
  ASSERT_EQ(names.size(), values.size());
  for (qsizetype i = 0; i < names.size(); ++i) rows.emplace_back(names[i]->text(), values[i]->text());
  EXPECT_EQ(rows, (std::vector<std::pair<QString, QString>>{{"Gateway (public)", "http://localhost:8080"},
                                                            {"UI / API", "http://localhost:9999"},
                                                            {"Backend API", "http://localhost:8082"},
                                                            {"P2P", "0.0.0.0:4001  (TCP + UDP)"}}));
  QStringList texts;
  for (auto* l : w->findChildren<QLabel*>()) texts << l->text();
  for (const char* t : {"NODE METRICS", "ENDPOINTS", "HEALTH ENDPOINT", "PORT", "CONTAINER", "devarizarar",
                        "ROOT FAILOVER"}) {
    EXPECT_TRUE(texts.contains(t)) << t;
  }
}

TEST(HealthMonitor, ProbesOnItsTickersAndEndsWhenQuitCloses) {
  ServerHarness h;
  h.seams.healthInterval = std::chrono::milliseconds(40);
  h.seams.failoverInterval = std::chrono::milliseconds(150);
  h.server.script("GET", kHealth, {ScriptedResponse::text(503, ""), ScriptedResponse::text(200, "")});
  h.server.script("GET", kFailover,
                  {ScriptedResponse::json({{"data", {{"phase", "normal"}, {"rootStatus", 0}}}}),
                   ScriptedResponse::json({{"data", {{"phase", "normal"}, {"rootStatus", 1}}}})});
  auto state = h.build();
  state->tasks().start([&] { state->health().monitorHealth(); });
  EXPECT_TRUE(pumpUntil([&] { return state->health().title()->text() == "HEALTHY"; }));
  EXPECT_TRUE(pumpUntil([&] { return state->health().failoverValue()->text() == "Normal"; }));
  EXPECT_TRUE(h.server.waitForRequests("GET", kHealth, 3, std::chrono::seconds(5)));
  state->health().stop();
  state->tasks().wait();  // the loop has returned
  const auto seen = h.server.requests("GET", kHealth).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(h.server.requests("GET", kHealth).size(), seen);
}

// A hung server makes every health probe overrun its interval, so a health tick is
// always due when a probe ends. The failover probe, due as well, must still get its
// turn: the tile keeps refreshing while the health probes hang.
TEST(HealthMonitor, FailoverTileRefreshesWhileHealthProbesHang) {
  Harness h;
  h.seams.healthInterval = std::chrono::milliseconds(20);
  h.seams.failoverInterval = std::chrono::milliseconds(60);
  struct Counts {
    std::atomic<int> health{0};
    std::atomic<int> failover{0};
  };
  auto counts = std::make_shared<Counts>();
  h.seams.httpGet = [counts](const std::string& url, std::chrono::milliseconds, std::size_t) -> Result<net::HttpResponse> {
    if (url.ends_with(kHealth)) {
      ++counts->health;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // five health intervals
      return fail("operation timed out", ErrorKind::network);
    }
    net::HttpResponse r;
    r.status = 200;
    r.body = nlohmann::json{{"data", {{"phase", "phase-" + std::to_string(++counts->failover)}, {"rootStatus", 1}}}}
                 .dump();
    return r;
  };
  auto state = h.build();
  state->tasks().start([&] { state->health().monitorHealth(); });
  // The loop's first failover probe shows phase-1 (in words); later ones prove the tile refreshes.
  EXPECT_TRUE(pumpUntil([&] { return state->health().failoverValue()->text() == "Phase 3"; }))
      << state->health().failoverValue()->text().toStdString();
  // The hung health probes keep running too.
  EXPECT_TRUE(pumpUntil([&] { return counts->health.load() >= 3; }));
  state->health().stop();
  state->tasks().wait();
  pump();
  EXPECT_EQ(state->health().title()->text(), "STARTING");
}

}  // namespace
}  // namespace zelko::monitor

namespace zelko::monitor {
namespace {

// Without a terminal program "See Server Logs" follows the log in a window of the
// monitor: plain text, colour sequences dropped, one window however often it is pressed.
TEST(LogView, WithoutATerminalTheLogIsFollowedInsideTheMonitor) {
  Harness h;
  const auto args = h.dir.path() / "docker-args";
  test::writeScript(h.bin / "docker", "echo \"$@\" > '" + args.string() +
                                          "'\nprintf 'first line\\nsecond \\033[31mred\\033[0m <b>x</b>\\001\\n'\n"
                                          "exec sleep 30\n");
  auto state = h.build();
  state->health().openExternalLogs();
  auto* view = state->window()->findChild<QDialog*>("serverLogView");
  ASSERT_NE(view, nullptr);
  auto* text = view->findChild<QPlainTextEdit*>("serverLogText");
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return text->toPlainText().contains("second"); }));
  EXPECT_EQ(text->toPlainText(), "first line\nsecond red <b>x</b>\\x01");
  EXPECT_EQ(test::slurp(args), "logs --follow --tail 1000 devarizarar\n");
  EXPECT_EQ(text->maximumBlockCount(), kLogViewLines);
  state->health().openExternalLogs();
  test::pump();
  EXPECT_EQ(state->window()->findChildren<QDialog*>("serverLogView").size(), 1);
  view->close();
  test::pump();
}

}  // namespace
}  // namespace zelko::monitor
