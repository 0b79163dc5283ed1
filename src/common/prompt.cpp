#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

#include "common/console.h"
#include "common/prompt.h"
#include "common/terminal.h"

namespace zelko {

namespace {

// One byte; 0 at the end of input, -1 with errno on failure.
int readByte(int fd, unsigned char& byte) {
  while (true) {
#if defined(_WIN32)
    auto n = ::_read(fd, &byte, 1);
#else
    auto n = ::read(fd, &byte, 1);
#endif
    if (n < 0 && errno == EINTR) continue;
    return int(n);
  }
}

}  // namespace

LineRead readLine(int fd) {
  LineRead line;
  unsigned char byte = 0;
  while (true) {
    int n = readByte(fd, byte);
    if (n == 0) {
      line.status = fail("EOF", ErrorKind::eof);
      return line;
    }
    if (n < 0) {
      line.status = std::unexpected(errnoError("read", errno));
      return line;
    }
    if (byte == '\n') return line;
    line.text.push_back(char(byte));
  }
}

Result<std::string> readMaskedLine(int fd, int outFd) {
  auto raw = RawTerminal::enable(fd);
  if (!raw) return std::unexpected(raw.error());
  std::string held;
  unsigned char byte = 0;
  while (true) {
    int n = readByte(fd, byte);
    if (n < 0) return std::unexpected(errnoError("read", errno));
    // A terminal in raw mode with VMIN 1 only gives 0 bytes once hung up: nothing
    // more will come, so stop instead of spinning.
    if (n == 0) return fail("EOF", ErrorKind::eof);
    if (byte == 0x03) return fail("interrupted", ErrorKind::canceled);
    if (byte == 0x08 || byte == 0x7F) {
      if (!held.empty()) {
        held.pop_back();
        Console::writeAll(outFd, "\b \b");
      }
      continue;
    }
    if (byte == '\n' || byte == '\r') return held;
    if ((byte >= 0x20 && byte <= 0x7E) || byte >= 0x80) {
      held.push_back(char(byte));
      Console::writeAll(outFd, "*");
    }
  }
}

}  // namespace zelko
