#pragma once
// What the CPA Manager Plus tests share: a CA of the suite's own, an HTTPS server that
// hands out the stand-in installer, an install directory in a fresh configuration
// folder, and seams with short waits and a port of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/context.h"
#include "cpamp/cpamp.h"
#include "net/http_client.h"
#include "stand_in_cpamp/installer_server.h"
#include "test_support/eventually.h"
#include "test_support/line_recorder.h"
#include "test_support/processes.h"
#include "test_support/temp_dir.h"

namespace zelko::cpamp::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelko::testing::eventually;
using zelko::testing::processAlive;
using zelko::testing::InstallerScript;
using zelko::testing::InstallerServer;
using zelko::testing::LineRecorder;
using zelko::testing::ServerAnswer;
using zelko::testing::TempDir;

inline constexpr const char* kDownloading = "Downloading CPA Manager Plus installer…";
inline constexpr const char* kInstalling =
    "Installing CPA Manager Plus (native, pointed at this desktop's model bridge)…";
inline constexpr const char* kInstalled = "CPA Manager Plus installed.";
inline constexpr const char* kCleaning = "Cleaning up failed CPA Manager Plus install…";
inline constexpr const char* kNotSupported = "native CPAMP process management is not supported on Windows yet";

class CpampTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    caDir_ = new TempDir("cpamp-ca");
    ca_ = new zelko::testing::TestCA(zelko::testing::makeTestCA(caDir_->path().string()));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete caDir_;
  }

  void SetUp() override {
    ASSERT_EQ(ca_->error, "");
    server_ = std::make_unique<InstallerServer>(ca_->certFile, ca_->keyFile);
    installDir_ = work_.path() / "config" / "zelko-client" / "cpamp";
    fs::create_directories(installDir_);
    seams_.installer.url = server_->url("/install-cpamp.sh");
    seams_.installer.sha256.clear();
    net::HttpClientOptions options;
    options.caFile = ca_->caFile;
    seams_.http = net::newCurlHttpClient(options);
    seams_.port = zelko::testing::freePort();
    seams_.healthTimeout = 5s;
    seams_.startWait = 30s;
    seams_.startPoll = 50ms;
    seams_.stopGrace = 5s;
    seams_.stopKillWait = 2s;
    seams_.killPoll = 50ms;
    seams_.pkillPause = 100ms;
  }

  InstallerScript script() const {
    InstallerScript s;
    s.port = seams_.port;
    return s;
  }
  void serveInstaller(const InstallerScript& s) {
    server_->answer("/install-cpamp.sh", ServerAnswer{200, "OK", zelko::testing::installerScript(s)});
  }
  Status install(LineRecorder& lines) {
    return installCPAMP(Context::background(), installDir_, kBridgeURL, kBridgeKey, lines.callback(), seams_);
  }
  fs::path failureLog() const { return installDir_.parent_path() / "cpamp-install-failure.log"; }

  static constexpr const char* kBridgeURL = "http://127.0.0.1:8317";
  static constexpr const char* kBridgeKey = "cpa_bridgeManagementKey0123456789";

  static inline TempDir* caDir_ = nullptr;
  static inline zelko::testing::TestCA* ca_ = nullptr;
  TempDir work_{"cpamp-test"};
  std::unique_ptr<InstallerServer> server_;
  fs::path installDir_;
  CPAMPSeams seams_;
};

}  // namespace zelko::cpamp::test
