// The relay channel end to end against the test gateway: pairing, verification in
// order, dispatch of the three capabilities to a real shell, and signed responses
// checked the Controller's way.
#include <gtest/gtest.h>

#include <atomic>

#include "common/paths.h"
#include "host/base64.h"
#include "host_fixture.h"
#include "test_gateway/relay_controller.h"

namespace zelko::host::testing {
namespace {

using json = nlohmann::json;
using testsupport::CheckedResponse;
using testsupport::RelayController;
using testsupport::RelayRequestSpec;
using testsupport::RelaySession;

constexpr auto kWait = std::chrono::seconds(20);

class RelayTest : public HostFixture {
 protected:
  // A started, paired runtime whose approvals answer `approveAnswer`.
  void pairRuntime() {
    auto s = settings();
    s.startShell = [] { return startHostProcess({.runner = nullptr, .outputWait = std::chrono::milliseconds(150)}); };
    runtime = makeRuntime(s);
    ASSERT_TRUE(runtime);
    runtime->setCallbacks(
        [this](const Context&, const std::string& capability, const std::string& detail) {
          approvals.add(capability + "|" + detail);
          return approveAnswer.load();
        },
        statuses.callback(), nullptr);
    ASSERT_TRUE(runtime->start(Context::background()));
    auto pairing = runtime->pair(Context::withTimeout(Context::background(), std::chrono::seconds(20)));
    ASSERT_TRUE(pairing) << pairing.error().message();
    pairingID = pairing->PairingID;
    relay = gateway.waitForSession(pairingID, kWait);
    ASSERT_TRUE(relay);
  }

  RelayRequestSpec request(std::string capability, json payload = json::object()) {
    RelayRequestSpec spec;
    spec.requestID = "req-" + std::to_string(++requests);
    spec.capability = std::move(capability);
    spec.payload = payload.dump();
    spec.targetID = pairingID;
    spec.sequence = ++sequence;
    return spec;
  }

  CheckedResponse send(const RelayRequestSpec& spec) {
    auto answer = relay->exchange(controller.frame(spec), kWait);
    if (!answer) throw std::runtime_error("no answer to " + spec.requestID);
    return RelayController::check(*answer);
  }

  std::shared_ptr<HostRuntime> runtime;
  std::shared_ptr<RelaySession> relay;
  std::string pairingID;
  RelayController controller;
  LineRecorder approvals, statuses;
  std::atomic<bool> approveAnswer{true};
  int requests = 0;
  std::uint64_t sequence = 0;
};

void expectSignedBy(const CheckedResponse& r) {
  EXPECT_TRUE(r.isSigned);
  EXPECT_TRUE(r.signatureValid);
  EXPECT_TRUE(r.nonceMatches);
  EXPECT_TRUE(r.digestMatches);
  EXPECT_EQ(r.purpose, "relay-response");
}

TEST_F(RelayTest, PairingConnectsWithTheTokenAndStatusAnswersSigned) {
  ASSERT_NO_FATAL_FAILURE(pairRuntime());
  EXPECT_EQ(relay->authorization(), "Bearer token-1");
  auto issued = gateway.requests("POST", HostTestGateway::pairingsPath);
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(issued[0].body,
            R"({"capabilities":["supervisor.status","supervisor.session.input","supervisor.session.signal"],)"
            R"("one_time_use":true,"session_id":"host-shell","ttl_seconds":300})");
  ASSERT_TRUE(statuses.waitForCount(2));
  EXPECT_EQ(statuses.lines()[1],
            "Host session paired. The Controller may address session host-shell; every input or interrupt requires "
            "desktop approval.");

  auto spec = request("supervisor.status");
  auto r = send(spec);
  expectSignedBy(r);
  EXPECT_EQ(r.frame["request_id"], spec.requestID);
  EXPECT_EQ(r.frame["payload_b64"],
            base64Encode(std::string(R"({"message":"host supervisor status","ok":true,)"
                                     R"("sessions":[{"id":"host-shell","label":"host-shell","tool":"host-shell"}]})")));
  EXPECT_FALSE(r.frame.contains("error"));
  // The response envelope keeps the request's fields and carries new times.
  EXPECT_EQ(r.envelope.request_id, spec.requestID);
  EXPECT_EQ(r.envelope.extra, "extra-note");
  EXPECT_EQ(r.envelope.sequence, spec.sequence);
  EXPECT_EQ(r.envelope.capability, "supervisor.status");
  EXPECT_EQ(r.envelope.expires_at - r.envelope.issued_at, 60);
  EXPECT_TRUE(approvals.lines().empty());

  // The key was made on first use and is kept for the next response.
  const auto keyFile = hostDir() / "response-ed25519.key";
  auto key = readFile(keyFile);
  ASSERT_TRUE(key);
  EXPECT_EQ(base64Decode(std::string(key->substr(0, key->size() - 1)))->size(), 64u);
  EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto again = send(request("supervisor.status"));
  EXPECT_EQ(again.frame["public_key"], r.frame["public_key"]);
}

TEST_F(RelayTest, VerificationRulesInOrder) {
  ASSERT_NO_FATAL_FAILURE(pairRuntime());
  struct Case {
    const char* name;
    std::function<void(RelayRequestSpec&)> change;
    std::string error;  // empty: accepted
    bool isSigned;
  };
  auto seq = [](std::uint64_t s, std::uint64_t lease) {
    return [=](RelayRequestSpec& r) {
      r.sequence = s;
      r.leaseEpoch = lease;
    };
  };
  const std::vector<Case> cases = {
      {"first fixes the lease", seq(7, 3), "", true},
      {"same sequence", seq(7, 3), "replayed relay sequence", false},
      {"lower sequence", seq(5, 3), "replayed relay sequence", false},
      {"other lease", seq(8, 4), "relay lease epoch changed", false},
      {"lease dropped", seq(9, 0), "relay lease epoch changed", false},
      {"gaps are fine", seq(12, 3), "", true},
      {"other pairing",
       [](RelayRequestSpec& r) {
         r.sequence = 13;
         r.leaseEpoch = 3;
         r.targetID = "pairing-other";
       },
       "relay target does not match paired host", false},
      {"bad signature",
       [](RelayRequestSpec& r) {
         r.sequence = 13;
         r.leaseEpoch = 3;
         r.corruptSignature = true;
       },
       "signature verification failed", false},
      {"digest mismatch",
       [](RelayRequestSpec& r) {
         r.sequence = 13;
         r.leaseEpoch = 3;
         r.wrongDigest = true;
       },
       "relay payload digest mismatch", false},
      {"other chain",
       [](RelayRequestSpec& r) {
         r.sequence = 13;
         r.leaseEpoch = 3;
         r.chainID = "zelko-2";
       },
       "message signing domain does not match request", false},
      {"expired",
       [](RelayRequestSpec& r) {
         r.sequence = 13;
         r.leaseEpoch = 3;
         r.now = std::chrono::system_clock::now() - std::chrono::minutes(10);
       },
       "signed message is outside its validity window", false},
      {"foreign target type",
       [](RelayRequestSpec& r) {
         r.sequence = 13;
         r.leaseEpoch = 3;
         r.targetType = "dve_expert_advisor";
       },
       "relay target is not cli_supervisor", true},
      {"unknown capability",
       [](RelayRequestSpec& r) {
         r.sequence = 14;
         r.leaseEpoch = 3;
         r.capability = "supervisor.\"x\"";
       },
       "unsupported host capability \"supervisor.\\\"x\\\"\"", true},
  };
  for (const auto& c : cases) {
    auto spec = request("supervisor.status");
    c.change(spec);
    auto r = send(spec);
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.isSigned, c.isSigned) << c.name;
    if (c.isSigned) expectSignedBy(r);
    if (c.error.empty()) {
      EXPECT_EQ(r.result["ok"], true) << c.name;
    } else {
      EXPECT_EQ(r.result, (json{{"error", c.error}, {"ok", false}})) << c.name;
    }
  }
}

TEST_F(RelayTest, FramesThatAreDroppedOrNestedOrMalformed) {
  ASSERT_NO_FATAL_FAILURE(pairRuntime());
  // No answer to an oversized or undecodable message: the next answer is the next request's.
  ASSERT_TRUE(relay->send(std::string(1048577, ' ')));
  ASSERT_TRUE(relay->send("not json"));
  auto nested = request("supervisor.status");
  nested.nested = true;
  auto r = send(nested);
  EXPECT_EQ(r.frame["request_id"], nested.requestID);  // the inner one, not "outer"
  expectSignedBy(r);

  auto raw = relay->exchange(R"({"request_id":"raw","signed_envelope":"%%%"})", kWait);
  ASSERT_TRUE(raw);
  auto bad = RelayController::check(*raw);
  EXPECT_TRUE(bad.error.starts_with("decode signed relay envelope: ")) << bad.error;
  EXPECT_FALSE(bad.isSigned);
  EXPECT_EQ(bad.frame["request_id"], "raw");
}

TEST_F(RelayTest, InputNeedsApprovalAndReturnsTheOutput) {
  ASSERT_NO_FATAL_FAILURE(pairRuntime());
  struct Case {
    json payload;
    bool approve;
    std::string error;
    bool asks;
  };
  const std::vector<Case> cases = {
      {{{"session_id", "host-shell"}, {"text", "   "}}, true,
       "host input requires session_id host-shell and non-empty text", false},
      {{{"session_id", "other"}, {"text", "echo x"}}, true,
       "host input requires session_id host-shell and non-empty text", false},
      {{{"session_id", "host-shell"}, {"text", 5}}, true, "host input requires session_id host-shell and non-empty text",
       false},
      {{{"session_id", "host-shell"}, {"text", "touch refused-marker"}}, false, "local approval denied", true},
  };
  for (const auto& c : cases) {
    approveAnswer = c.approve;
    const auto before = approvals.lines().size();
    auto r = send(request("supervisor.session.input", c.payload));
    EXPECT_EQ(r.error, c.error) << c.payload.dump();
    expectSignedBy(r);
    EXPECT_EQ(approvals.lines().size(), before + (c.asks ? 1 : 0)) << c.payload.dump();
  }
  // A payload nested past any sensible depth is refused like any other malformed one,
  // signed, without asking the desktop user.
  const auto before = approvals.lines().size();
  RelayRequestSpec deep = request("supervisor.session.input");
  deep.payload = std::string(200000, '[') + std::string(200000, ']');
  auto refused = send(deep);
  EXPECT_EQ(refused.error, "host input requires session_id host-shell and non-empty text");
  expectSignedBy(refused);
  EXPECT_EQ(approvals.lines().size(), before);

  approveAnswer = true;
  auto listed = send(request("supervisor.session.input", {{"session_id", "host-shell"}, {"text", "ls"}}));
  EXPECT_EQ(listed.result["output"].get<std::string>().find("refused-marker"), std::string::npos);

  // The whole input reaches the approval and the shell; long output is cut.
  const std::string text = "printf 'y%.0s' $(seq 20000)  " + std::string(700, ' ');
  auto big = send(request("supervisor.session.input", {{"session_id", "host-shell"}, {"text", text}}));
  EXPECT_EQ(approvals.lines().back(), "supervisor.session.input|" + text);
  EXPECT_EQ(big.result["message"], "input delivered");
  EXPECT_EQ(big.result["output"], std::string(16384, 'y') + "\n[output truncated]");
}

TEST_F(RelayTest, InterruptEndsTheRunningCommandAndTheShellStaysUsable) {
  ASSERT_NO_FATAL_FAILURE(pairRuntime());
  auto sleeping = send(request("supervisor.session.input", {{"session_id", "host-shell"}, {"text", "sleep 30"}}));
  EXPECT_EQ(sleeping.result["output"], "");

  approveAnswer = false;
  auto refused = send(request("supervisor.session.signal", {{"session_id", "host-shell"}}));
  EXPECT_EQ(refused.error, "local approval denied");
  EXPECT_EQ(approvals.lines().back(), "supervisor.session.signal|interrupt host shell");
  auto wrong = send(request("supervisor.session.signal", {{"session_id", "nope"}}));
  EXPECT_EQ(wrong.error, "host signal requires session_id host-shell");

  approveAnswer = true;
  auto interrupted = send(request("supervisor.session.signal", {{"session_id", "host-shell"}}));
  EXPECT_EQ(interrupted.result, (json{{"message", "interrupt delivered"}, {"ok", true}}));
  std::string output;
  for (int i = 0; i < 20 && output.find("alive") == std::string::npos; ++i) {
    auto r = send(request("supervisor.session.input", {{"session_id", "host-shell"}, {"text", "echo alive"}}));
    output += r.result.value("output", "");
  }
  EXPECT_NE(output.find("alive"), std::string::npos);
}

TEST_F(RelayTest, ANewPairingReplacesTheChannelAndResetsTheCounters) {
  ASSERT_NO_FATAL_FAILURE(pairRuntime());
  auto first = request("supervisor.status");
  first.sequence = 50;
  first.leaseEpoch = 3;
  EXPECT_EQ(send(first).error, "");

  auto second = runtime->pair(Context::withTimeout(Context::background(), std::chrono::seconds(20)));
  ASSERT_TRUE(second);
  EXPECT_NE(second->PairingID, pairingID);
  EXPECT_TRUE(relay->waitClosed(kWait));
  pairingID = second->PairingID;
  relay = gateway.waitForSession(pairingID, kWait);
  ASSERT_TRUE(relay);
  auto spec = request("supervisor.status");
  spec.sequence = 1;
  spec.leaseEpoch = 4;
  EXPECT_EQ(send(spec).error, "");

  runtime->close();
  EXPECT_TRUE(relay->waitClosed(kWait));
}

TEST_F(RelayTest, ChainNameComesFromTheEnvironmentTrimmed) {
  setEnv({{"ZELKO_CHAIN_ID", "  chain-x \t"}});
  ASSERT_NO_FATAL_FAILURE(pairRuntime());
  auto wrong = request("supervisor.status");
  EXPECT_EQ(send(wrong).error, "message signing domain does not match request");
  auto right = request("supervisor.status");
  right.chainID = "chain-x";
  auto r = send(right);
  EXPECT_EQ(r.error, "");
  expectSignedBy(r);
}

TEST_F(RelayTest, AKeyFileOfTheWrongSizeLeavesResponsesUnsignedAndIsKept) {
  std::filesystem::create_directories(hostDir());
  const std::string stored = base64Encode(std::string(32, 'k')) + "\n";
  ASSERT_TRUE(writeFile(hostDir() / "response-ed25519.key", stored, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));
  ASSERT_NO_FATAL_FAILURE(pairRuntime());
  auto r = send(request("supervisor.status"));
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.isSigned);
  EXPECT_FALSE(r.frame.contains("signature"));
  EXPECT_EQ(*readFile(hostDir() / "response-ed25519.key"), stored);
}

// A payload over the limit cannot arrive through the channel (the whole message
// would be over it too), so this one goes straight to the handler.
TEST_F(RelayTest, APayloadOverTheLimitIsRefused) {
  auto runtime = makeRuntime();
  ASSERT_TRUE(runtime);
  HostPairing pairing;
  pairing.PairingID = "pairing-x";
  runtime->installPairing(pairing, nullptr, nullptr);
  RelayRequestSpec spec;
  spec.targetID = "pairing-x";
  spec.payload = std::string(1048577, 'x');
  auto wire = decodeRelayFrame(controller.frame(spec));
  ASSERT_TRUE(wire);
  auto response = runtime->handleRelay(*wire);
  EXPECT_EQ(response.Error, "invalid relay payload");
  EXPECT_TRUE(response.Signature.empty());
  // One byte less passes the size check and the request is served.
  spec.payload = std::string(1048576, 'x');
  spec.sequence = 2;
  EXPECT_EQ(runtime->handleRelay(*decodeRelayFrame(controller.frame(spec))).Error, "");
}

TEST_F(RelayTest, ApprovalGrantedAfterTheShellWasRemovedWritesNothing) {
  auto runtime = makeRuntime();
  ASSERT_TRUE(runtime);
  runtime->setCallbacks([](const Context&, const std::string&, const std::string&) { return true; }, nullptr, nullptr);
  HostPairing pairing;
  pairing.PairingID = "pairing-x";
  runtime->installPairing(pairing, nullptr, nullptr);
  RelayRequestSpec spec;
  spec.capability = "supervisor.session.input";
  spec.payload = R"({"session_id":"host-shell","text":"echo hi"})";
  spec.targetID = "pairing-x";
  auto wire = decodeRelayFrame(controller.frame(spec));
  ASSERT_TRUE(wire);
  auto response = runtime->handleRelay(*wire);
  EXPECT_EQ(response.Error, "host terminal is not connected");
  EXPECT_FALSE(response.Signature.empty());
}

}  // namespace
}  // namespace zelko::host::testing
