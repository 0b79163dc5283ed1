#pragma once
// A loopback web server for the installer download: HTTPS with a certificate of the
// test's own CA, or plain HTTP (the target of a redirect that must be refused). Every
// path answers as the test set it; any other path gets 404 Not Found.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelko::testing {

struct ServerAnswer {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};
};

class InstallerServer {
 public:
  // TLS with the certificate chain and key when given; plain HTTP without.
  explicit InstallerServer(const std::string& certFile = "", const std::string& keyFile = "");
  ~InstallerServer();
  InstallerServer(const InstallerServer&) = delete;
  InstallerServer& operator=(const InstallerServer&) = delete;

  void answer(const std::string& path, ServerAnswer answer);
  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>" (or http).
  std::string url(const std::string& path) const;
  // How many requests for the path were answered.
  int hits(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A CA made for one test and a server certificate it signed for 127.0.0.1 and
// localhost, made with the openssl tool in dir.
struct TestCA {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  std::string error;  // why it could not be made; empty on success
};
TestCA makeTestCA(const std::string& dir);

// The stand-in installer script: it records its own starting environment (NUL-separated,
// from /proc) to envRecord, prints a line to each output stream, fails with exitCode
// when it is not 0, and otherwise installs the stand-in tool as
// $CPAMP_INSTALL_DIR/runtime/v1/cpa-manager-plus, set to answer the management page on
// port with status.
struct InstallerScript {
  std::string envRecord;
  int exitCode = 0;
  int port = 0;
  int status = 200;
  bool ignoreTerm = false;
};
std::string installerScript(const InstallerScript& options);

// The stand-in tool's program, built beside the tests.
std::string standInToolPath();

}  // namespace zelko::testing
