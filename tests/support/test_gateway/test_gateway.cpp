#include "test_gateway/test_gateway.h"

namespace zelko::testsupport {

TestGateway::TestGateway() {
  scriptInitiate({ScriptedResponse::json(initiateAnswer())});
  scriptStatus({statusAnswer("pending")});
  route("GET", mePath, [this](const RecordedRequest& request) {
    auto auth = request.header("Authorization").value_or("");
    const std::string prefix = "Bearer ";
    if (auth.rfind(prefix, 0) == 0) {
      std::lock_guard lock(accountsMu_);
      if (auto it = accounts_.find(auth.substr(prefix.size())); it != accounts_.end()) {
        return ScriptedResponse::json(it->second);
      }
    }
    return ScriptedResponse::json({{"error", "unauthorized"}}, 401);
  });
}

nlohmann::json TestGateway::initiateAnswer(std::string deviceCode, std::string qrURL, long long expiresIn,
                                           long long interval) {
  nlohmann::json answer = {{"device_code", std::move(deviceCode)}, {"qr_url", std::move(qrURL)}};
  if (expiresIn >= 0) answer["expires_in"] = expiresIn;
  if (interval >= 0) answer["interval"] = interval;
  return answer;
}

ScriptedResponse TestGateway::statusAnswer(std::string status, std::string jwt, std::string error) {
  nlohmann::json answer = nlohmann::json::object();
  if (!status.empty()) answer["status"] = std::move(status);
  if (!jwt.empty()) answer["jwt"] = std::move(jwt);
  if (!error.empty()) answer["error"] = std::move(error);
  return ScriptedResponse::json(answer);
}

void TestGateway::addAccount(const std::string& token, nlohmann::json me) {
  std::lock_guard lock(accountsMu_);
  accounts_[token] = std::move(me);
}

bool TestGateway::hasAccount(const std::string& token) {
  std::lock_guard lock(accountsMu_);
  return accounts_.count(token) > 0;
}

}  // namespace zelko::testsupport
