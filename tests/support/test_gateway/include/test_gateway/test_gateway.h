#pragma once
// A stand-in for the gateway on a loopback port. Out of the box it answers the device
// login (a valid session, then "pending" for ever) and GET /api/auth/me for the
// accounts that a test adds; tests script other answers per endpoint.
#include <map>
#include <string>

#include "test_gateway/http_test_server.h"

namespace zelko::testsupport {

class TestGateway : public HttpTestServer {
 public:
  static constexpr const char* initiatePath = "/api/auth/device/initiate";
  static constexpr const char* statusPath = "/api/auth/device/status";
  static constexpr const char* mePath = "/api/auth/me";

  TestGateway();
  // Stops the server before the accounts go away: handlers read them.
  ~TestGateway() override { stop(); }

  // An answer of the initiate call. Negative numbers leave the key out.
  static nlohmann::json initiateAnswer(std::string deviceCode = "device-code-1",
                                       std::string qrURL = "zelko://auth?token=qr-token-1", long long expiresIn = 300,
                                       long long interval = 2);
  // An answer of the status call; empty texts leave their key out.
  static ScriptedResponse statusAnswer(std::string status, std::string jwt = "", std::string error = "");

  void scriptInitiate(std::vector<ScriptedResponse> answers) { script("POST", initiatePath, std::move(answers)); }
  void scriptStatus(std::vector<ScriptedResponse> answers) { script("POST", statusPath, std::move(answers)); }

  // GET /api/auth/me with "Bearer <token>" answers me; other tokens get 401.
  void addAccount(const std::string& token, nlohmann::json me);
  // The usual identity answer for a role.
  void addAccountWithRole(const std::string& token, const std::string& role) {
    addAccount(token, {{"role", role}, {"user_id", "user-1"}, {"wallet_address", "wallet-1"}});
  }

  // True when the token belongs to an account added above.
  bool hasAccount(const std::string& token);

 private:
  std::mutex accountsMu_;
  std::map<std::string, nlohmann::json> accounts_;
};

}  // namespace zelko::testsupport
