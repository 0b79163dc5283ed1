#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/terminal.h"

namespace zelko {

bool isCharDevice(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

struct RawTerminal::Saved {
  termios mode;
};

Result<RawTerminal> RawTerminal::enable(int fd) {
  termios mode {};
  if (::tcgetattr(fd, &mode) != 0) return std::unexpected(errnoError("read terminal mode", errno));
  termios raw = mode;
  raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~tcflag_t(OPOST);
  raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) return std::unexpected(errnoError("set terminal mode", errno));
  RawTerminal t;
  t.fd_ = fd;
  t.saved_ = new Saved{mode};
  return t;
}

RawTerminal::RawTerminal(RawTerminal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), saved_(std::exchange(other.saved_, nullptr)) {}

RawTerminal::~RawTerminal() {
  if (saved_ != nullptr) {
    ::tcsetattr(fd_, TCSAFLUSH, &saved_->mode);
    delete saved_;
  }
}

}  // namespace zelko
