#include "common/console.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace zelko {

void Console::writeAll(int fd, std::string_view text) {
  // Write errors are ignored: there is nowhere left to report them.
  while (!text.empty()) {
#if defined(_WIN32)
    auto n = ::_write(fd, text.data(), unsigned(text.size()));
#else
    auto n = ::write(fd, text.data(), text.size());
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(std::size_t(n));
  }
}

void Console::line(int fd, std::string_view symbol, std::string_view message) const {
  std::string text;
  text.reserve(symbol.size() + message.size() + 2);
  text.append(symbol).append(" ").append(message).append("\n");
  writeAll(fd, text);
}

void Console::fatalLine(std::string_view message) {
  line(errFd_, "✗", message);
  if (auto cleanup = std::exchange(cleanup_, nullptr)) cleanup();
  if (exit_) exit_(1);
  std::_Exit(1);
}

Console& console() {
  static Console instance(1, 2);
  return instance;
}

}  // namespace zelko
