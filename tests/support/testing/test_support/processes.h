#pragma once
// Whether a process runs, as tests that end or watch processes ask it (header-only, Linux).
#include <sys/types.h>

#include <fstream>
#include <string>

namespace zelko::testing {

// True while the process exists and has not ended: one that ended and waits for its
// parent to reap it (a zombie) counts as gone.
inline bool processAlive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The state follows the command name, which is in parentheses and may hold any byte.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace zelko::testing
