// Host control through the real monitor, offscreen, against the test gateway: the
// test plays the Controller on the relay socket and the person at the desktop in the
// approval dialogs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <fstream>
#include <future>
#include <set>

#include "controller/session.h"
#include "host/identity.h"
#include "host/pairing.h"
#include "host/runtime.h"
#include "support.h"
#include "test_gateway/host_gateway.h"
#include "test_gateway/relay_controller.h"

namespace zelko::monitor {
namespace {

using json = nlohmann::json;
using test::pump;
using test::pumpUntil;
using testsupport::CheckedResponse;
using testsupport::HostTestGateway;
using testsupport::RelayController;
using testsupport::RelayRequestSpec;
using testsupport::ScriptedResponse;

constexpr const char* kPairedText =
    "Scan this one-time host pairing QR in ZELKO Controller. Controller commands address session host-shell and "
    "require local approval here.";

// What a dialog showed, and how the test answered it.
struct SeenDialog {
  QString text, informative, detailed;
};

std::string scanQR(const QByteArray& png, const fs::path& dir) {
  const auto file = dir / "qr.png";
  std::ofstream(file, std::ios::binary).write(png.constData(), png.size());
  ProcessSpec spec;
  spec.program = "zbarimg";
  spec.args = {"--quiet", "--raw", "-Sqrcode.enable", file.string()};
  auto result = systemProcessRunner().run(Context::background(), spec);
  if (!result || !result->success()) return "<no code>";
  auto out = result->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<QMessageBox*> openApprovals() {
  std::vector<QMessageBox*> out;
  for (auto* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->isVisible() && box->windowTitle() == "Allow Controller host action?") out.push_back(box);
  }
  return out;
}

class HostControlE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway.addAccount("token-1", {{"role", "developer"}, {"wallet_address", "wallet-1"}});
    ASSERT_TRUE(controller::saveControllerSession(gateway.baseURL(), "token-1", *h.env));
    const auto hostDir = h.config / "zelko-client" / "host";
    fs::create_directories(hostDir);
    std::ofstream(hostDir / "machine-id") << "machine-e2e\n";
    node = host::hostIdentityFor("wallet-1", "machine-e2e").NodeID;
    gateway.serveNode(node);
    h.seams.hostSettings.requestTimeout = std::chrono::seconds(5);
    h.seams.hostSettings.heartbeatInterval = std::chrono::milliseconds(300);
  }

  void build() {
    state = h.build();
    state->start();
  }
  void TearDown() override {
    if (state) {
      state->stop();
      state.reset();
    }
  }

  HostControlSection& hostSection() { return state->host(); }

  // Presses "Pair Controller with Host" and waits for the QR and the relay socket.
  void pair(const std::string& pairingID) {
    hostSection().pairControllerWithHost();
    ASSERT_TRUE(pumpUntil([&] { return hostSection().status()->text() == kPairedText; }, std::chrono::seconds(30)))
        << hostSection().status()->text().toStdString();
    relay = gateway.waitForSession(pairingID, std::chrono::seconds(10));
    ASSERT_TRUE(relay);
    pairingIDNow = pairingID;
    sequence = 0;
  }

  RelayRequestSpec request(std::string capability, json payload = json::object()) {
    RelayRequestSpec spec;
    spec.requestID = "req-" + std::to_string(++requests);
    spec.capability = std::move(capability);
    spec.payload = payload.dump();
    spec.targetID = pairingIDNow;
    spec.sequence = ++sequence;
    return spec;
  }

  // Sends a request while the event loop runs; each approval dialog that opens is
  // recorded and answered (true: Yes, false: No, nullopt: left alone).
  CheckedResponse send(const RelayRequestSpec& spec, std::optional<bool> answer,
                       std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto frame = controller.frame(spec);
    auto pending = std::async(std::launch::async, [this, frame, limit] { return relay->exchange(frame, limit); });
    std::set<QMessageBox*> handled;
    pumpUntil(
        [&] {
          for (auto* box : openApprovals()) {
            if (handled.count(box)) continue;
            handled.insert(box);
            dialogs.push_back({box->text(), box->informativeText(), box->detailedText()});
            if (answer) box->button(*answer ? QMessageBox::Yes : QMessageBox::No)->click();
          }
          return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        limit + std::chrono::seconds(5));
    auto text = pending.get();
    if (!text) throw std::runtime_error("no answer to " + spec.requestID);
    return RelayController::check(*text);
  }

  json input(const std::string& text) { return {{"session_id", "host-shell"}, {"text", text}}; }

  test::Harness h;
  HostTestGateway gateway;
  std::unique_ptr<GuiState> state;
  std::shared_ptr<testsupport::RelaySession> relay;
  RelayController controller;
  std::vector<SeenDialog> dialogs;
  std::string node, pairingIDNow;
  int requests = 0;
  std::uint64_t sequence = 0;
};

TEST_F(HostControlE2E, PairApproveRefuseInterruptBadgesRepairAndStop) {
  gateway.scriptBadges("wallet-1", {ScriptedResponse::json(json::array(
                                        {HostTestGateway::badge("nft-2", {"shell", "files"}), HostTestGateway::badge("nft-1", {})}))});
  build();
  ASSERT_NO_FATAL_FAILURE(pair("pairing-1"));

  // The QR holds the pairing record.
  ASSERT_TRUE(hostSection().qr());
  EXPECT_EQ(hostSection().qr()->objectName(), "controller-host-pairing-qr.png");
  if (lookPath("zbarimg")) {
    auto decoded = json::parse(scanQR(hostSection().qr()->png(), h.dir.path()));
    EXPECT_EQ(decoded, HostTestGateway::pairingAnswer("pairing-1"));
  }

  // Badges: one check box each, enabled, in token order.
  ASSERT_TRUE(pumpUntil([&] { return hostSection().badgeBox()->findChildren<QCheckBox*>().size() == 2; }));
  auto boxes = hostSection().badgeBox()->findChildren<QCheckBox*>();
  EXPECT_EQ(boxes[0]->text(), "nft-1");
  EXPECT_EQ(boxes[1]->text(), "nft-2 — shell, files");
  EXPECT_TRUE(boxes[0]->isChecked() && boxes[1]->isChecked());
  auto label = hostSection().badgeBox()->findChildren<QLabel*>();
  ASSERT_FALSE(label.empty());
  EXPECT_EQ(label[0]->text(), "Host DVE badges (enabled badges supply host capabilities):");
  const auto statusBefore = gateway.requests("PUT", HostTestGateway::statusPath(node)).size();
  boxes[1]->click();  // disable nft-2
  ASSERT_TRUE(gateway.waitForRequests("PUT", HostTestGateway::statusPath(node), statusBefore + 1, std::chrono::seconds(10)));
  EXPECT_EQ(gateway.requests("PUT", HostTestGateway::statusPath(node)).back().body,
            R"({"badge_nft_ids":["nft-1"],"capabilities":[],"node_id":")" + node + R"("})");

  // Heartbeats run while paired.
  ASSERT_TRUE(gateway.waitForRequests("PUT", HostTestGateway::heartbeatPath(node), 1, std::chrono::seconds(10)));
  auto beat = json::parse(gateway.requests("PUT", HostTestGateway::heartbeatPath(node)).back().body);
  EXPECT_EQ(beat["node_id"], node);
  EXPECT_TRUE(beat["timestamp"].is_number_integer());

  // Status needs no dialog.
  auto status = send(request("supervisor.status"), true);
  EXPECT_EQ(status.error, "");
  EXPECT_TRUE(status.signatureValid);
  EXPECT_TRUE(dialogs.empty());

  // An approved input returns its output, cut at 16384 bytes.
  auto big = send(request("supervisor.session.input", input("printf 'z%.0s' $(seq 20000)")), true);
  EXPECT_EQ(big.result["output"], std::string(16384, 'z') + "\n[output truncated]");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "supervisor.session.input\n\nprintf 'z%.0s' $(seq 20000)");

  // A refused input never reaches the shell. Its dialog showed the short form with the
  // hidden characters made visible, and the whole input behind "Show Details…".
  const std::string sneaky = "touch refused-e2e\r\xE2\x80\xAE" + std::string(700, '#');
  auto refused = send(request("supervisor.session.input", input(sneaky)), false);
  EXPECT_EQ(refused.error, "local approval denied");
  EXPECT_TRUE(refused.signatureValid);
  ASSERT_EQ(dialogs.size(), 2u);
  const auto shown = dialogs[1].text.toStdString();
  EXPECT_TRUE(shown.starts_with("supervisor.session.input\n\ntouch refused-e2e\\r\\u202e###")) << shown;
  EXPECT_TRUE(shown.ends_with("#…")) << shown;
  EXPECT_EQ(dialogs[1].informative.toStdString(),
            std::to_string(sneaky.size() - 600) +
                " more bytes of the input are not shown here; “Show Details…” has the whole input.");
  EXPECT_EQ(dialogs[1].detailed.toStdString(), "touch refused-e2e\\r\\u202e" + std::string(700, '#'));
  auto listing = send(request("supervisor.session.input", input("ls refused-e2e 2>&1")), true);
  EXPECT_NE(listing.result["output"].get<std::string>().find("No such file"), std::string::npos);

  // An interrupt ends a running sleep and the next input still runs.
  auto sleeping = send(request("supervisor.session.input", input("sleep 30")), true);
  EXPECT_EQ(sleeping.result["output"], "");
  auto interrupted = send(request("supervisor.session.signal", {{"session_id", "host-shell"}}), true);
  EXPECT_EQ(interrupted.result, (json{{"message", "interrupt delivered"}, {"ok", true}}));
  EXPECT_EQ(dialogs.back().text, "supervisor.session.signal\n\ninterrupt host shell");
  std::string after;
  for (int i = 0; i < 10 && after.find("still-here") == std::string::npos; ++i) {
    after += send(request("supervisor.session.input", input("echo still-here")), true).result.value("output", "");
  }
  EXPECT_NE(after.find("still-here"), std::string::npos);

  // Refreshing keeps the local flags of badges still listed; a vanished one goes.
  gateway.scriptBadges("wallet-1", {ScriptedResponse::json(json::array({HostTestGateway::badge("nft-2", {"shell"})}))});
  state->host().refreshHostBadges();
  ASSERT_TRUE(pumpUntil([&] { return hostSection().status()->text() == "Host badges refreshed and synchronized."; }));
  ASSERT_TRUE(pumpUntil([&] { return hostSection().badgeBox()->findChildren<QCheckBox*>().size() == 1; }));
  EXPECT_FALSE(hostSection().badgeBox()->findChildren<QCheckBox*>()[0]->isChecked());
  EXPECT_EQ(gateway.requests("PUT", HostTestGateway::statusPath(node)).back().body,
            R"({"badge_nft_ids":null,"capabilities":null,"node_id":")" + node + R"("})");

  // A second pairing deregisters the first host before registering anew.
  const auto registrations = gateway.requests("POST", HostTestGateway::nodesPath).size();
  auto oldRelay = relay;
  ASSERT_NO_FATAL_FAILURE(pair("pairing-2"));
  EXPECT_TRUE(oldRelay->waitClosed(std::chrono::seconds(10)));
  auto all = gateway.requests();
  std::size_t inactive = all.size(), reRegistered = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].path == HostTestGateway::statusPath(node) && all[i].body.find("inactive") != std::string::npos &&
        inactive == all.size())
      inactive = i;
    if (all[i].path == HostTestGateway::nodesPath) reRegistered = i;
  }
  EXPECT_LT(inactive, reRegistered);
  EXPECT_EQ(gateway.requests("POST", HostTestGateway::nodesPath).size(), registrations + 1);
  EXPECT_EQ(send(request("supervisor.status"), true).error, "");

  // Stop: one deregistration, the channel closed, toggles then say so.
  const auto inactiveBefore = [&] {
    std::size_t n = 0;
    for (const auto& r : gateway.requests("PUT", HostTestGateway::statusPath(node))) n += r.body.find("inactive") != std::string::npos;
    return n;
  };
  const auto before = inactiveBefore();
  hostSection().stopHostControl();
  EXPECT_TRUE(pumpUntil(
      [&] { return hostSection().status()->text() == "Host control stopped and the OS DVE was deregistered."; }));
  EXPECT_TRUE(relay->waitClosed(std::chrono::seconds(10)));
  ASSERT_TRUE(pumpUntil([&] { return inactiveBefore() == before + 1; }));
  hostSection().stopHostControl();
  pump();
  ASSERT_TRUE(pumpUntil([&] { return !hostSection().badgeBox()->findChildren<QCheckBox*>().empty(); }));
  hostSection().badgeBox()->findChildren<QCheckBox*>()[0]->click();
  EXPECT_TRUE(pumpUntil([&] { return hostSection().status()->text() == "Host control is not paired."; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(inactiveBefore(), before + 1);
}

// Pair then Stop pressed at once: the stop wins even though the pairing's task holds
// the runtime when the stop's task runs; Stop then Pair: the new pairing stays.
TEST_F(HostControlE2E, StopAndPairApplyInTheOrderPressed) {
  build();
  const auto deregistrations = [&] {
    std::size_t n = 0;
    for (const auto& r : gateway.requests("PUT", HostTestGateway::statusPath(node))) n += r.body.find("inactive") != std::string::npos;
    return n;
  };
  const auto registrations = [&] { return gateway.requests("POST", HostTestGateway::nodesPath).size(); };
  hostSection().pairControllerWithHost();
  hostSection().stopHostControl();
  // Whether the pairing's task began before the Stop (then it is closed) or after it (then
  // it never registers), nothing stays registered.
  ASSERT_TRUE(pumpUntil([&] { return !hostSection().pairing(); }, std::chrono::seconds(30)));
  pump();
  EXPECT_EQ(deregistrations(), registrations());
  EXPECT_TRUE(pumpUntil(
      [&] { return hostSection().status()->text() == "Host control stopped and the OS DVE was deregistered."; }));
  EXPECT_EQ(hostSection().activeRuntime(), nullptr);
  EXPECT_FALSE(hostSection().paired());
  EXPECT_EQ(hostSection().qr(), nullptr);
  const auto before = deregistrations();

  hostSection().stopHostControl();
  hostSection().pairControllerWithHost();
  ASSERT_TRUE(pumpUntil([&] { return hostSection().status()->text() == kPairedText; }, std::chrono::seconds(30)))
      << hostSection().status()->text().toStdString();
  EXPECT_NE(hostSection().activeRuntime(), nullptr);
  EXPECT_NE(hostSection().qr(), nullptr);
  EXPECT_EQ(deregistrations(), before);
}

TEST_F(HostControlE2E, ADialogLeftUnansweredIsRefusedAfterThirtySecondsAndClosed) {
  build();  // the real 30-second limit
  ASSERT_NO_FATAL_FAILURE(pair("pairing-1"));
  auto r = send(request("supervisor.session.input", input("touch unanswered")), std::nullopt, std::chrono::seconds(45));
  EXPECT_EQ(r.error, "local approval denied");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(pumpUntil([] { return openApprovals().empty(); }));
}

TEST_F(HostControlE2E, AGatewayThatNeverAnswersTheIdentityCallFailsThePairing) {
  auto stall = ScriptedResponse::json({{"wallet_address", "wallet-1"}});
  stall.delay = std::chrono::seconds(60);
  gateway.script("GET", "/api/auth/me", {stall});
  h.seams.hostSettings.identityTimeout = std::chrono::milliseconds(500);
  build();
  hostSection().pairControllerWithHost();
  EXPECT_TRUE(pumpUntil([&] {
    return hostSection().status()->text() == "Registering host DVE and obtaining a one-time Controller pairing…";
  }));
  ASSERT_TRUE(pumpUntil([&] { return hostSection().status()->text().startsWith("Host pairing failed: "); },
                        std::chrono::seconds(20)));
  EXPECT_TRUE(hostSection().status()->text().startsWith("Host pairing failed: resolve Controller identity for host DVE: "))
      << hostSection().status()->text().toStdString();
  // Nothing holds the holder: the other actions answer at once.
  hostSection().refreshHostBadges();
  EXPECT_TRUE(pumpUntil(
      [&] { return hostSection().status()->text() == "Pair Controller with Host before refreshing host badges."; }));
  EXPECT_EQ(hostSection().activeRuntime(), nullptr);
}

}  // namespace
}  // namespace zelko::monitor
