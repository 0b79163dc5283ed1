#include "test_gateway/host_gateway.h"

#include <sys/socket.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>

namespace zelko::testsupport {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

std::optional<std::string> RelaySession::exchange(std::string frame, std::chrono::milliseconds timeout) {
  auto command = std::make_shared<Command>();
  command->frame = std::move(frame);
  command->expectAnswer = true;
  auto answer = command->answer.get_future();
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    commands_.push_back(command);
  }
  changed_.notify_all();
  if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

bool RelaySession::send(std::string frame, std::chrono::milliseconds timeout) {
  auto command = std::make_shared<Command>();
  command->frame = std::move(frame);
  auto answer = command->answer.get_future();
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    commands_.push_back(command);
  }
  changed_.notify_all();
  return answer.wait_for(timeout) == std::future_status::ready && answer.get().has_value();
}

bool RelaySession::waitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [this] { return closed_; });
}

void RelaySession::run(websocket::stream<tcp::socket>& ws) {
  // A reader of our own notices the host closing the channel while no exchange runs;
  // it only peeks, so it uses a duplicate descriptor and never touches the stream.
  while (true) {
    std::shared_ptr<Command> command;
    {
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !commands_.empty(); });
      if (commands_.empty()) {
        lock.unlock();
        // Nothing to send: check whether the host has gone.
        char probe;
        const int fd = ws.next_layer().native_handle();
        const auto n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (n > 0) {
          // An unexpected message or a close frame: read it; a close ends the session.
          beast::flat_buffer buffer;
          beast::error_code ec;
          ws.read(buffer, ec);
          if (ec) break;
        }
        continue;
      }
      command = commands_.front();
      commands_.pop_front();
    }
    beast::error_code ec;
    ws.text(true);
    ws.write(boost::asio::buffer(command->frame), ec);
    if (ec) {
      command->answer.set_value(std::nullopt);
      break;
    }
    if (!command->expectAnswer) {
      command->answer.set_value(std::string());
      continue;
    }
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) {
      command->answer.set_value(std::nullopt);
      break;
    }
    command->answer.set_value(beast::buffers_to_string(buffer.data()));
  }
  std::deque<std::shared_ptr<Command>> left;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    left.swap(commands_);
  }
  for (auto& c : left) c->answer.set_value(std::nullopt);
  changed_.notify_all();
}

HostTestGateway::HostTestGateway() {
  scriptRegister({ScriptedResponse::json({{"ok", true}}, 201)});
  route("POST", pairingsPath, [this](const RecordedRequest& request) { return issuePairing(request); });
}

void HostTestGateway::serveNode(const std::string& nodeID) {
  scriptNodeStatus(nodeID, {ScriptedResponse::json({{"ok", true}})});
  scriptHeartbeat(nodeID, {ScriptedResponse::json({{"ok", true}})});
}

nlohmann::json HostTestGateway::badge(const std::string& id, std::vector<std::string> capabilities, bool active) {
  return {{"nftTokenID", id},
          {"collectionPath", "collections/" + id},
          {"capabilities", std::move(capabilities)},
          {"supportedTags", {"tag-a"}},
          {"attachedPolicies", nullptr},
          {"stakeRequirement", 1.5},
          {"trustTier", "gold"},
          {"active", active}};
}

nlohmann::json HostTestGateway::pairingAnswer(const std::string& pairingID) {
  return {{"version", "1.0"},
          {"type", "cli_supervisor_pairing"},
          {"pairing_id", pairingID},
          {"session_id", "host-shell"},
          {"environment_id", "env-1"},
          {"user_id", "user-1"},
          {"device_id", "device-1"},
          {"expires_at", "2030-01-01T00:00:00Z"},
          {"capabilities", {"supervisor.status", "supervisor.session.input", "supervisor.session.signal"}}};
}

void HostTestGateway::scriptPairings(std::vector<ScriptedResponse> answers) {
  std::lock_guard lock(hostMu_);
  pairingScript_.emplace(answers.begin(), answers.end());
}

int HostTestGateway::pairingsIssued() const {
  std::lock_guard lock(hostMu_);
  return pairingCounter_;
}

ScriptedResponse HostTestGateway::issuePairing(const RecordedRequest& request) {
  ScriptedResponse answer;
  {
    std::lock_guard lock(hostMu_);
    if (pairingScript_ && !pairingScript_->empty()) {
      answer = pairingScript_->front();
      if (pairingScript_->size() > 1) pairingScript_->pop_front();
    } else {
      ++pairingCounter_;
      answer = ScriptedResponse::json(pairingAnswer("pairing-" + std::to_string(pairingCounter_)), 201);
    }
    if (pairingScript_) ++pairingCounter_;
  }
  auto auth = request.header("Authorization").value_or("");
  if (auth.rfind("Bearer ", 0) != 0 || !hasAccount(auth.substr(7))) {
    return ScriptedResponse::json({{"error", "unauthorized"}}, 401);
  }
  if (answer.status == 200 || answer.status == 201) {
    auto body = nlohmann::json::parse(answer.body, nullptr, false);
    if (body.is_object() && body.contains("pairing_id") && body["pairing_id"].is_string()) {
      openRelay(body["pairing_id"].get<std::string>());
    }
  }
  return answer;
}

void HostTestGateway::openRelay(const std::string& pairingID) {
  routeTakeover("GET", "/ws/cli-supervisor/" + pairingID + "/session",
                [this, pairingID](tcp::socket& socket, const Request& request, beast::flat_buffer&) {
                  const std::string auth(request[http::field::authorization]);
                  beast::error_code ec;
                  if (auth.rfind("Bearer ", 0) != 0 || !hasAccount(auth.substr(7)) ||
                      !websocket::is_upgrade(request)) {
                    http::response<http::string_body> refusal(http::status::unauthorized, request.version());
                    refusal.set(http::field::content_type, "application/json");
                    refusal.body() = R"({"error":"unauthorized"})";
                    refusal.prepare_payload();
                    http::write(socket, refusal, ec);
                    return;
                  }
                  websocket::stream<tcp::socket> ws(std::move(socket));
                  ws.accept(request, ec);
                  if (ec) return;
                  auto session = std::make_shared<RelaySession>();
                  session->authorization_ = auth;
                  {
                    std::lock_guard lock(hostMu_);
                    sessions_[pairingID] = session;
                  }
                  sessionsChanged_.notify_all();
                  session->run(ws);
                  ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
                });
}

std::shared_ptr<RelaySession> HostTestGateway::waitForSession(const std::string& pairingID,
                                                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(hostMu_);
  sessionsChanged_.wait_for(lock, timeout, [&] { return sessions_.count(pairingID) > 0; });
  auto it = sessions_.find(pairingID);
  return it == sessions_.end() ? nullptr : it->second;
}

}  // namespace zelko::testsupport
