#pragma once
// Environment access as a seam: logic takes an Env so tests can give their own.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelko {

class Env {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view)>;
  explicit Env(Lookup lookup) : lookup_(std::move(lookup)) {}

  std::optional<std::string> lookup(std::string_view name) const { return lookup_(name); }
  // The value, or empty text when unset.
  std::string get(std::string_view name) const { return lookup_(name).value_or(""); }

  // A fixed set of variables, for tests.
  static Env fromMap(std::map<std::string, std::string, std::less<>> vars);

 private:
  Lookup lookup_;
};

// The process environment, read at each lookup.
const Env& systemEnv();

}  // namespace zelko
