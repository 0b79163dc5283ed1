#pragma once
// Process environment variables changed for one test and restored when it ends.
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace zelko::testing {

// The system's own calls (scoped_env_posix.cpp, scoped_env_win.cpp).
void setEnvVar(const std::string& name, const std::string& value);
void unsetEnvVar(const std::string& name);
// What separates the folders in PATH: ':' or ';'.
char pathListSeparator();

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) setEnvVar(name, *value);
      else unsetEnvVar(name);
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    setEnvVar(name, value);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetEnvVar(name);
  }
  void prependPath(const std::string& dir) {
    const char* old = ::getenv("PATH");
    set("PATH", dir + pathListSeparator() + (old ? old : "/usr/bin:/bin"));
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = ::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zelko::testing
