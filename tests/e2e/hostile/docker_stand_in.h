#pragma once
// The stand-in docker (tests/fakes/docker) with its state in a test folder, and a
// container "devarizarar" whose own health server sits on a port nobody asks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bounded_child.h"
#include "common/process.h"
#include "test_support/temp_dir.h"

namespace zelko::hostile {

class DockerStandIn {
 public:
  explicit DockerStandIn(const fs::path& dir) : state_(dir / "docker") {
    fs::create_directories(state_);
  }
  ~DockerStandIn() {
    (void)docker({"stop", "devarizarar"});
    (void)docker({"rm", "devarizarar"});
  }
  DockerStandIn(const DockerStandIn&) = delete;
  DockerStandIn& operator=(const DockerStandIn&) = delete;

  // PATH and state for the stand-in, to give the executable under test.
  std::map<std::string, std::string> env() const {
    const char* path = std::getenv("PATH");
    return {{"PATH", std::string(ZELKO_TEST_BIN_DIR) + ":" + (path ? path : "")},
            {"FAKE_DOCKER_STATE", state_.string()}};
  }
  void runContainer() {
    const auto port = std::to_string(zelko::testing::freePort());
    auto st = docker({"run", "-d", "--name", "devarizarar", "-p", port + ":8090", "img:latest"});
    ASSERT_TRUE(st) << st.error().message();
  }
  // Whether a `docker logs --follow` has read the container's log.
  bool followed() const { return fs::exists(state_ / "logs" / "devarizarar.followed"); }
  void stopContainer() { (void)docker({"stop", "devarizarar"}); }
  // How many times docker was asked for the running container.
  int psCalls() const {
    std::ifstream in(state_ / "calls.jsonl");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("\"ps\"") != std::string::npos;
    return n;
  }

 private:
  Status docker(std::vector<std::string> args) const {
    ProcessSpec spec;
    spec.program = std::string(ZELKO_TEST_BIN_DIR) + "/docker";
    spec.args = std::move(args);
    spec.extraEnv = {{"FAKE_DOCKER_STATE", state_.string()}};
    spec.stdoutMode = OutputMode::discard;
    spec.stderrMode = OutputMode::discard;
    auto r = systemProcessRunner().run(Context::background(), spec);
    if (!r) return std::unexpected(r.error());
    return r->status();
  }
  fs::path state_;
};

}  // namespace zelko::hostile
