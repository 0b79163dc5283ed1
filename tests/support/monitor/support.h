#pragma once
// Shared pieces of the monitor's widget tests: a state with recording seams, event
// pumping, temporary folders and stand-in programs.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "test_support/arg_recorder.h"
#include "test_support/files.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"
#include "common/env.h"
#include "common/paths.h"
#include "bridge_runtime/cpamp_seam.h"
#include "bridge_runtime/runtime.h"
#include "monitor/canvas.h"
#include "monitor/gui_state.h"
#include "monitor/main_window.h"

namespace zelko::monitor::test {

namespace fs = std::filesystem;

// Runs the event loop until pred holds or the time is up; the result of pred.
inline bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::sendPostedEvents();
    ::usleep(2000);
  }
  return true;
}

// Lets posted functions run.
inline void pump() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents();
  }
}

using zelko::testing::TempDir;

inline void writeScript(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

using zelko::testing::slurp;

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// What the seams saw.
struct Recorder {
  std::mutex mu;
  std::vector<std::vector<std::string>> dockerCalls;
  std::vector<std::pair<QString, QString>> notifications;
  int quits = 0;
  int httpCalls = 0;

  std::vector<std::vector<std::string>> docker() {
    std::lock_guard lock(mu);
    return dockerCalls;
  }
};

// Seams that touch nothing outside the test: no docker, no network, a PATH of the
// test's own folder, an empty configuration folder.
struct Harness {
  // Process variables for the stand-ins the test starts (see test_support/arg_recorder.h),
  // restored once everything below has gone.
  zelko::testing::ScopedEnv vars;
  TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::path config = dir.path() / "config";
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<Env> env;
  MonitorSeams seams;

  Harness() {
    fs::create_directories(bin);
    fs::create_directories(config);
    env = std::make_unique<Env>(Env::fromMap({{"PATH", bin.string()}, {"XDG_CONFIG_HOME", config.string()},
                                              {"HOME", dir.path().string()}}));
    auto r = rec;
    auto up = running;
    seams.containerRunning = [up](const Context&) { return up->load(); };
    seams.docker = [r](const Context&, const std::vector<std::string>& args) -> Status {
      std::lock_guard lock(r->mu);
      r->dockerCalls.push_back(args);
      return {};
    };
    seams.port = "8090";
    seams.httpGet = [r](const std::string&, std::chrono::milliseconds, std::size_t) -> Result<net::HttpResponse> {
      std::lock_guard lock(r->mu);
      ++r->httpCalls;
      return fail("connection refused", ErrorKind::network);
    };
    seams.runner = &systemProcessRunner();
    seams.env = env.get();
    seams.environment = [] { return std::vector<std::string>{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}; };
    seams.executablePath = [] { return Result<fs::path>(fs::path("/opt/zelko/zelko-client")); };
    seams.os = OsFamily::linux;
    seams.refreshMode = [](const Context&) -> Result<controller::UserMode> { return fail("no session"); };
    const Env* e = env.get();
    seams.loadSession = [e] { return controller::loadControllerSession(*e); };
    seams.loginSettings.env = env.get();
    seams.hostSettings.env = env.get();
    seams.bridgeRuntime = bridgeSeams();
    seams.loginSettings.defaultGateway = "http://127.0.0.1:9";
    seams.trayAvailable = true;
    seams.notify = [r](const QString& t, const QString& c) {
      std::lock_guard lock(r->mu);
      r->notifications.emplace_back(t, c);
    };
    seams.quitApp = [r] {
      std::lock_guard lock(r->mu);
      ++r->quits;
    };
    seams.console = nullptr;
  }

  // A stand-in called `name` in bin that records its arguments into `record`.
  void recordingStandIn(const std::string& name, const fs::path& record) {
    zelko::testing::installArgRecorder(bin / name);
    vars.set(zelko::testing::argRecorderVariable(name, "ARGV"), record.string());
  }

  // The model bridge in the test's configuration folder; CPA Manager Plus's installer
  // and page on loopback ports where nothing listens, so nothing leaves the machine.
  bridge::RuntimeSeams bridgeSeams() const {
    bridge::RuntimeSeams s;
    s.model.env = env.get();
    cpamp::CPAMPSeams tool;
    tool.installer.url = "https://127.0.0.1:" + std::to_string(zelko::testing::freePort()) + "/install-cpamp.sh";
    tool.port = zelko::testing::freePort();
    s.cpamp = bridge::defaultCPAMPFunctions(env.get(), tool);
    const Env* e = env.get();
    s.loadSession = [e] { return controller::loadControllerSession(*e); };
    s.resolveTunnel = [e](const Context& ctx, const std::string& gateway, const std::string& token,
                          const std::string& localAddr) {
      return bridge::resolveTunnelBridgeConfig(ctx, gateway, token, localAddr, net::defaultHttpClient(), *e);
    };
    return s;
  }

  std::unique_ptr<GuiState> build() {
    return std::make_unique<GuiState>(seams, QIcon());
  }
};

}  // namespace zelko::monitor::test
