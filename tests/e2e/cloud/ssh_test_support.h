#pragma once
// What the cloud tests share: a captured console, a pseudo-terminal that answers
// prompts, temporary folders and the test server's known_hosts line.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support/temp_dir.h"
#include "common/console.h"
#include "common/paths.h"

namespace zelko::testing {

namespace fs = std::filesystem;


// A console whose two streams land in files.
class CapturedConsole {
 public:
  CapturedConsole()
      : outPath_(dir_.path() / "out"),
        errPath_(dir_.path() / "err"),
        outFd_(::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)),
        errFd_(::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)),
        console_(outFd_, errFd_) {}
  ~CapturedConsole() {
    ::close(outFd_);
    ::close(errFd_);
  }
  Console& console() { return console_; }
  std::string out() const { return readFile(outPath_).value_or(""); }
  std::string err() const { return readFile(errPath_).value_or(""); }

 private:
  TempDir dir_;
  fs::path outPath_, errPath_;
  int outFd_, errFd_;
  Console console_;
};

// A pseudo-terminal: the program reads its prompts' answers from the slave side,
// the test types into the master side before the question comes.
class Pty {
 public:
  Pty() { ::openpty(&master_, &slave_, nullptr, nullptr, nullptr); }
  ~Pty() {
    ::close(master_);
    ::close(slave_);
  }
  int slave() const { return slave_; }
  void type(const std::string& text) const { (void)!::write(master_, text.data(), text.size()); }
  // The terminal's end-of-file character at the start of a line: the reader sees the
  // end of input.
  void endOfInput() const { type("\x04"); }

 private:
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace zelko::testing
