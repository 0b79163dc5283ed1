#pragma once
// The console's input side: whether standard input is a terminal, and raw mode for
// masked entry.
#include "common/error.h"

namespace zelko {

// True when the status of fd can be read and it is a character device (a terminal;
// the null device counts too); false for pipes, regular files and unreadable status.
bool isCharDevice(int fd);

// Puts a terminal into raw input mode (no echo, no line editing, Ctrl-C delivered as
// a byte) and restores the saved mode when destroyed, on every way out.
class RawTerminal {
 public:
  static Result<RawTerminal> enable(int fd);
  RawTerminal(RawTerminal&& other) noexcept;
  RawTerminal& operator=(RawTerminal&&) = delete;
  ~RawTerminal();

 private:
  RawTerminal() = default;
  int fd_ = -1;
  struct Saved;
  Saved* saved_ = nullptr;
};

}  // namespace zelko
