#pragma once
// A real OpenSSH server for tests: its own configuration and host key, listening on
// a loopback port that this process accepts on (each connection is served by
// "sshd -i"), and its own account with a random password and password-protected
// sudo. Everything it creates is removed when it is destroyed. Needs root.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"

namespace zelko::testing {

struct SshdOptions {
  // Log in as "root" instead of a fresh account. The server then runs in a private
  // mount namespace whose /etc (a folder of its own, mounted over the machine's)
  // gives root a random password and a temporary home; the machine's own files are
  // not touched.
  bool rootLogin = false;
  // Listen on ::1 instead of 127.0.0.1.
  bool ipv6 = false;
  // Folders put first on the account's PATH, also under sudo.
  std::vector<std::filesystem::path> pathFirst = {};
  // The rest of PATH after pathFirst (also sudo's secure path); empty for the usual
  // system folders.
  std::string systemPath = "";
  // Variables set in every session and kept through sudo.
  std::map<std::string, std::string> env = {};
};

class SshdServer {
 public:
  // Empty when this machine can run the server; else why not (tests skip with it).
  static std::string unavailableReason();

  static Result<std::unique_ptr<SshdServer>> start(const SshdOptions& options);
  ~SshdServer();

  int port() const { return port_; }
  const std::string& host() const { return host_; }  // "127.0.0.1" or "::1"
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::filesystem::path& home() const { return home_; }
  // The server's host key as "<type> <base64>".
  const std::string& hostKey() const { return hostKey_; }
  // A second key of the same type that the server does not have.
  const std::string& otherKey() const { return otherKey_; }
  // What sshd wrote to its standard error (for failure messages).
  std::string log() const;

 private:
  SshdServer() = default;
  Status createAccount(const SshdOptions& options);
  Status writeRootEtc(const std::string& shadow, const std::string& passwd);
  Status writeConfig(const SshdOptions& options);
  Status listen(bool ipv6);
  void acceptLoop();
  void serve(int conn);
  Status startGuardian();

  std::filesystem::path dir_;
  std::filesystem::path home_;
  std::string host_;
  std::string user_;
  std::string password_;
  std::string hostKey_;
  std::string otherKey_;
  std::string sudoersFile_;
  bool rootLogin_ = false;
  int port_ = 0;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  // The write end of the pipe whose closing tells the guardian to clean up, and the
  // guardian's process id.
  int guardianFd_ = -1;
  int guardianPid_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> children_;
  std::vector<std::string> sshdArgv_;
};

}  // namespace zelko::testing
