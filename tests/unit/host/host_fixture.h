#pragma once
// A private configuration folder, a host test gateway with one account, and runtimes
// made against it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/env.h"
#include "host/runtime.h"
#include "test_gateway/host_gateway.h"
#include "test_support/line_recorder.h"
#include "test_support/temp_dir.h"

namespace zelko::host::testing {

using testsupport::HostTestGateway;
using testsupport::ScriptedResponse;
using zelko::testing::LineRecorder;

inline constexpr const char* kToken = "token-1";

class HostFixture : public ::testing::Test {
 protected:
  HostFixture() { gateway.addAccount(kToken, {{"role", "developer"}, {"wallet_address", "wallet-1"}}); }

  // The environment of the runtime: the private configuration folder and extras.
  void setEnv(std::map<std::string, std::string, std::less<>> extra = {}) {
    extra["XDG_CONFIG_HOME"] = dir.path().string();
    extra["HOME"] = dir.path().string();
    env = Env::fromMap(std::move(extra));
  }

  controller::ControllerSession session() const { return {gateway.baseURL(), kToken}; }

  HostRuntimeSettings settings() {
    HostRuntimeSettings s;
    s.env = &env;
    s.requestTimeout = std::chrono::milliseconds(3000);
    s.identityTimeout = std::chrono::milliseconds(3000);
    return s;
  }

  // A runtime whose node the gateway serves.
  std::shared_ptr<HostRuntime> makeRuntime(HostRuntimeSettings s) {
    auto runtime = HostRuntime::create(Context::background(), session(), std::move(s));
    if (!runtime) {
      ADD_FAILURE() << runtime.error().message();
      return nullptr;
    }
    gateway.serveNode((*runtime)->identity().NodeID);
    return *runtime;
  }
  std::shared_ptr<HostRuntime> makeRuntime() { return makeRuntime(settings()); }

  std::filesystem::path hostDir() const { return dir.path() / "zelko-client" / "host"; }

  zelko::testing::TempDir dir{"zelko-host"};
  Env env = Env::fromMap({});
  HostTestGateway gateway;

  void SetUp() override { setEnv(); }
};

}  // namespace zelko::host::testing
