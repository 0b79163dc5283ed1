#pragma once
// A private configuration folder for one test (XDG_CONFIG_HOME and HOME of its Env),
// removed afterwards.
#include <filesystem>
#include <string>

#include "common/env.h"
#include "test_support/temp_dir.h"

namespace zelko::testing {

class TempConfig {
 public:
  TempConfig() : env_(Env::fromMap({{"XDG_CONFIG_HOME", root().string()}, {"HOME", root().string()}})) {}
  ~TempConfig() {
    // A test may have taken the rights to the folder away; the removal needs them back.
    std::error_code ec;
    std::filesystem::permissions(dir(), std::filesystem::perms::owner_all, ec);
  }
  const Env& env() const { return env_; }
  std::filesystem::path root() const { return root_.path(); }
  std::filesystem::path dir() const { return root_ / "zelko-client"; }
  std::filesystem::path sessionFile() const { return dir() / "controller-session.json"; }

 private:
  TempDir root_{"zelko-controller"};
  Env env_;
};

}  // namespace zelko::testing
