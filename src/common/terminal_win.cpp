#include <io.h>
#include <windows.h>

#include <utility>

#include "common/terminal.h"

namespace zelko {

bool isCharDevice(int fd) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return false;
  return ::GetFileType(h) == FILE_TYPE_CHAR;
}

struct RawTerminal::Saved {
  HANDLE handle;
  DWORD mode;
};

Result<RawTerminal> RawTerminal::enable(int fd) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return fail("read console mode: not a console");
  // No echo, no line editing, and Ctrl-C delivered as a character.
  const DWORD raw = (mode & ~DWORD(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT)) |
                    ENABLE_VIRTUAL_TERMINAL_INPUT;
  if (!::SetConsoleMode(h, raw)) return fail("set console mode");
  RawTerminal t;
  t.fd_ = fd;
  t.saved_ = new Saved{h, mode};
  return t;
}

RawTerminal::RawTerminal(RawTerminal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), saved_(std::exchange(other.saved_, nullptr)) {}

RawTerminal::~RawTerminal() {
  if (saved_ != nullptr) {
    ::SetConsoleMode(saved_->handle, saved_->mode);
    delete saved_;
  }
}

}  // namespace zelko
