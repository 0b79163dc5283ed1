#pragma once
// The test gateway with the host-control endpoints: DVE node registration, status and
// heartbeat, badges, pairings, and the relay WebSocket of each pairing, where the test
// plays the Controller.
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "test_gateway/test_gateway.h"

namespace zelko::testsupport {

// One relay WebSocket as the gateway sees it. Every exchange runs on the
// connection's own thread, one after another.
class RelaySession {
 public:
  // Sends a frame; the text of the next message the host sends back, or nullopt when
  // none came within the time or the channel ended.
  std::optional<std::string> exchange(std::string frame, std::chrono::milliseconds timeout);
  // Sends without waiting for an answer.
  bool send(std::string frame, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True once the host has closed the channel (or it broke), within the time.
  bool waitClosed(std::chrono::milliseconds timeout);
  std::string authorization() const { return authorization_; }

 private:
  friend class HostTestGateway;
  struct Command {
    std::string frame;
    bool expectAnswer = false;
    std::promise<std::optional<std::string>> answer;
  };
  void run(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws);

  std::string authorization_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Command>> commands_;
  bool closed_ = false;
};

class HostTestGateway : public TestGateway {
 public:
  static constexpr const char* nodesPath = "/api/v1/dve/nodes";
  static constexpr const char* pairingsPath = "/api/v1/cli-supervisor/pairings";

  // Registration answers 201; status and heartbeat of the node answer 200; badges of
  // unknown wallets answer 404; each pairing gets the id "pairing-N" and its relay
  // WebSocket, which requires "Bearer <token>" of an account added with addAccount.
  HostTestGateway();
  ~HostTestGateway() override { stop(); }

  static std::string statusPath(const std::string& nodeID) { return std::string(nodesPath) + "/" + nodeID + "/status"; }
  static std::string heartbeatPath(const std::string& nodeID) {
    return std::string(nodesPath) + "/" + nodeID + "/heartbeat";
  }
  static std::string badgesPath(const std::string& escapedWallet) { return "/api/v1/dve/badges/" + escapedWallet; }

  // Answers the node's status and heartbeat calls (200 unless scripted otherwise).
  void serveNode(const std::string& nodeID);
  void scriptNodeStatus(const std::string& nodeID, std::vector<ScriptedResponse> answers) {
    script("PUT", statusPath(nodeID), std::move(answers));
  }
  void scriptHeartbeat(const std::string& nodeID, std::vector<ScriptedResponse> answers) {
    script("PUT", heartbeatPath(nodeID), std::move(answers));
  }
  void scriptRegister(std::vector<ScriptedResponse> answers) { script("POST", nodesPath, std::move(answers)); }
  void scriptBadges(const std::string& escapedWallet, std::vector<ScriptedResponse> answers) {
    script("GET", badgesPath(escapedWallet), std::move(answers));
  }
  // A badge record as the gateway sends it.
  static nlohmann::json badge(const std::string& id, std::vector<std::string> capabilities, bool active = true);

  // A complete pairing answer for id.
  static nlohmann::json pairingAnswer(const std::string& pairingID);
  // Replaces the pairing endpoint's answers (relay sockets are opened for each
  // "pairing_id" answered with 200 or 201).
  void scriptPairings(std::vector<ScriptedResponse> answers);
  // The number of pairings issued so far.
  int pairingsIssued() const;

  // Accepts relay WebSockets for a pairing id (done for every issued pairing).
  void openRelay(const std::string& pairingID);
  // The relay session of a pairing once the host has connected, within the time.
  std::shared_ptr<RelaySession> waitForSession(const std::string& pairingID, std::chrono::milliseconds timeout);

 private:
  ScriptedResponse issuePairing(const RecordedRequest& request);
  bool knownToken(const std::string& authorization);

  mutable std::mutex hostMu_;
  std::condition_variable sessionsChanged_;
  int pairingCounter_ = 0;
  std::optional<std::deque<ScriptedResponse>> pairingScript_;
  std::map<std::string, std::shared_ptr<RelaySession>> sessions_;
  std::map<std::string, std::string> tokens_;  // pairing id -> expected token
};

}  // namespace zelko::testsupport
