// Host control through the monitor, offscreen, against the test gateway: the test plays
// the Controller on the relay socket and the person at the desktop in the approval
// dialogs. The host shell is a real process, sampled with everything below this one.
// The Controller token and the host's response key must appear in no label, dialog,
// relay answer, process or file but their own files. Then the CLI pairing, which hands
// the session to the CLI in a terminal through the environment only.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "common/text.h"
#include "controller/session.h"
#include "host/identity.h"
#include "secret_audit.h"
#include "support.h"
#include "test_gateway/host_gateway.h"
#include "test_gateway/relay_controller.h"
#include "test_support/files.h"

namespace zelko::secrets_audit {
namespace {

using json = nlohmann::json;
using monitor::test::pumpUntil;
using testsupport::HostTestGateway;
using testsupport::RelayController;
using testsupport::RelayRequestSpec;

// Every text any label of the application showed: read at each posted call, so that a
// status line replaced by the next one is seen too.
class LabelWatch : public QObject {
 public:
  LabelWatch() { qApp->installEventFilter(this); }
  ~LabelWatch() override { qApp->removeEventFilter(this); }
  const std::set<std::string>& texts() {
    readLabels();
    return texts_;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall || event->type() == QEvent::Show) readLabels();
    return false;
  }

 private:
  void readLabels() {
    for (auto* widget : QApplication::allWidgets()) {
      if (auto* label = qobject_cast<QLabel*>(widget)) texts_.insert(label->text().toStdString());
      if (auto* box = qobject_cast<QMessageBox*>(widget)) texts_.insert(box->detailedText().toStdString());
    }
  }
  std::set<std::string> texts_;
};

std::vector<QMessageBox*> openApprovals() {
  std::vector<QMessageBox*> out;
  for (auto* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->isVisible() && box->windowTitle() == "Allow Controller host action?") out.push_back(box);
  }
  return out;
}

TEST(SecretsAudit, HostControlKeepsTheTokenAndResponseKeyToThemselves) {
  const std::string token = marker("jwt-");
  monitor::test::Harness h;
  HostTestGateway gateway;
  gateway.addAccount(token, {{"role", "developer"}, {"wallet_address", "wallet-1"}});
  ASSERT_TRUE(controller::saveControllerSession(gateway.baseURL(), token, *h.env));
  const auto hostDir = h.config / "zelko-client" / "host";
  fs::create_directories(hostDir);
  std::ofstream(hostDir / "machine-id") << "machine-secrets\n";
  const auto node = host::hostIdentityFor("wallet-1", "machine-secrets").NodeID;
  gateway.serveNode(node);
  h.seams.hostSettings.requestTimeout = std::chrono::seconds(5);
  h.seams.hostSettings.heartbeatInterval = std::chrono::milliseconds(300);

  ProcessSampler sampler;
  LabelWatch labels;
  auto state = h.build();
  state->start();
  state->host().pairControllerWithHost();
  auto relay = gateway.waitForSession("pairing-1", std::chrono::seconds(30));
  ASSERT_TRUE(relay);
  RelayController controller;
  std::vector<std::string> answers;
  std::uint64_t sequence = 0;
  auto send = [&](std::string capability, json payload, bool approve) {
    RelayRequestSpec spec;
    spec.requestID = "req-" + std::to_string(++sequence);
    spec.capability = std::move(capability);
    spec.payload = payload.dump();
    spec.targetID = "pairing-1";
    spec.sequence = sequence;
    auto pending = std::async(std::launch::async, [&, frame = controller.frame(spec)] {
      return relay->exchange(frame, std::chrono::seconds(20));
    });
    std::set<QMessageBox*> handled;
    pumpUntil(
        [&] {
          for (auto* box : openApprovals()) {
            if (handled.insert(box).second) box->button(approve ? QMessageBox::Yes : QMessageBox::No)->click();
          }
          return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        std::chrono::seconds(25));
    auto text = pending.get();
    answers.push_back(text.value_or(""));
    return text ? RelayController::check(*text) : testsupport::CheckedResponse{};
  };
  auto input = [](const std::string& text) { return json{{"session_id", "host-shell"}, {"text", text}}; };

  EXPECT_EQ(send("supervisor.status", json::object(), true).error, "");
  // The shell's own environment and arguments, as a Controller would ask for them.
  const auto environment = send("supervisor.session.input", input("env; cat /proc/$$/cmdline"), true);
  EXPECT_NE(environment.result.value("output", "").find("PATH="), std::string::npos) << environment.frame.dump();
  EXPECT_EQ(send("supervisor.session.input", input("echo refused"), false).error, "local approval denied");
  state->host().stopHostControl();
  pumpUntil([&] { return state->host().status()->text() == "Host control stopped and the OS DVE was deregistered."; });
  const auto& shown = labels.texts();
  state->stop();
  state.reset();
  const auto samples = sampler.stop();

  const auto responseKey = zelko::testing::slurp(hostDir / "response-ed25519.key");
  ASSERT_FALSE(responseKey.empty());
  SecretAudit audit;
  audit.watch("Controller token", token);
  audit.watch("host response key", std::string(trimSpace(responseKey)));
  for (const auto& text : shown) audit.look({Channel::status, "monitor", "label"}, text);
  for (const auto& answer : answers) audit.look({Channel::console, "host shell", "relay answer"}, answer);
  audit.lookAtProcesses(samples);
  audit.lookAtFiles(h.dir.path(), {{h.config / "zelko-client" / "controller-session.json", "the session file is the token's own"},
                                   {hostDir / "response-ed25519.key", "the response key's own file"}});

  EXPECT_EQ(audit.leaks(), std::vector<std::string>{});
  EXPECT_GT(shown.size(), 10u);
  EXPECT_EQ(audit.exceptionsUsed(),
            (std::set<std::string>{"the session file is the token's own", "the response key's own file"}));
  // The host shell ran as a process of its own.
  EXPECT_GT(audit.processesSeen(), 0u);
}

TEST(SecretsAudit, CliPairingHandsTheTokenOnlyThroughTheEnvironment) {
  const std::string token = marker("jwt-");
  monitor::test::Harness h;
  ASSERT_TRUE(controller::saveControllerSession("https://gateway.invalid", token, *h.env));
  // A terminal that runs the command after its -e, and a CLI that stays a moment.
  monitor::test::writeScript(h.bin / "xterm", "while [ \"$1\" != -e ]; do shift; done; shift; exec \"$@\"\n");
  monitor::test::writeScript(h.bin / "zelko", "sleep 0.3\n");

  ProcessSampler sampler;
  LabelWatch labels;
  auto state = h.build();
  state->start();
  state->desktop().startCLISupervisorPairing();
  const std::string opened = "Pairing terminal opened. Scan its one-time QR with ZELKO Controller.";
  EXPECT_TRUE(pumpUntil([&] { return labels.texts().contains(opened); }));
  // The CLI stays 0.3 s: long enough for the sampler, gone before it stops.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto& shown = labels.texts();
  state->stop();
  state.reset();
  const auto samples = sampler.stop();

  SecretAudit audit;
  audit.watch("Controller token", token);
  audit.allow({"Controller token", Channel::environ, "", "ZELKO_TOKEN",
               "the CLI, started in a terminal, gets the session through its environment"});
  for (const auto& text : shown) audit.look({Channel::status, "monitor", "label"}, text);
  audit.lookAtProcesses(samples);
  audit.lookAtFiles(h.dir.path(), {{h.config / "zelko-client" / "controller-session.json", "the session file is the token's own"}});

  EXPECT_EQ(audit.leaks(), std::vector<std::string>{});
  EXPECT_EQ(audit.exceptionsUsed(),
            (std::set<std::string>{"the CLI, started in a terminal, gets the session through its environment",
                                   "the session file is the token's own"}));
  EXPECT_TRUE(audit.programsSeen().contains("zelko"));
}

}  // namespace
}  // namespace zelko::secrets_audit
