#pragma once
// Console input for prompts: whole lines read without read-ahead (so the rest of the
// input stays for later prompts and for child processes that share it), and masked
// entry for secrets.
#include <string>

#include "common/error.h"

namespace zelko {

struct LineRead {
  // The bytes read before the line feed (or before the end of input / the error),
  // without the line feed.
  std::string text;
  // Empty when a whole line was read. At the end of input: "EOF" (ErrorKind::eof),
  // also when some text came before it.
  Status status;
};

// Reads one line from fd one byte at a time.
LineRead readLine(int fd);

// Reads one line typed on the terminal fd with echo off, writing one "*" to outFd for
// every byte held. Backspace (0x08, 0x7F) drops the last byte and erases its star;
// Ctrl-C (0x03) gives the error "interrupted" (ErrorKind::canceled); line feed or
// carriage return ends the line; other control bytes are ignored. The terminal's mode
// is restored on every way out. Fails without reading when fd is not a terminal.
Result<std::string> readMaskedLine(int fd, int outFd);

}  // namespace zelko
