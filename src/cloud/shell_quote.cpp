#include "cloud/shell_quote.h"

namespace zelko::cloud {

std::string shellQuote(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string shellJoin(const std::vector<std::string>& args) {
  std::string line = "docker";
  for (const auto& arg : args) {
    line.push_back(' ');
    line += shellQuote(arg);
  }
  return line;
}

}  // namespace zelko::cloud
