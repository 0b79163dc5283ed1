#pragma once
// A private configuration directory for one test, removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/env.h"

namespace zelko::controller::testing {

class TempConfig {
 public:
  TempConfig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelko-controller-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    env_ = Env::fromMap({{"XDG_CONFIG_HOME", root_.string()}, {"HOME", root_.string()}});
  }
  ~TempConfig() {
    std::error_code ec;
    std::filesystem::permissions(dir(), std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  const Env& env() const { return env_; }
  std::filesystem::path root() const { return root_; }
  std::filesystem::path dir() const { return root_ / "zelko-client"; }
  std::filesystem::path sessionFile() const { return dir() / "controller-session.json"; }

 private:
  std::filesystem::path root_;
  Env env_{Env::fromMap({})};
};

}  // namespace zelko::controller::testing
