#pragma once
// A pseudo-terminal for prompts and masked input: the program under test reads from
// the slave side, the test types into the master side.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zelko::testing {

class PseudoTerminal {
 public:
  PseudoTerminal();  // throws std::system_error when no terminal can be opened
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }

  // Typed at once: lines typed before a prompt wait in the terminal's line buffer.
  void type(const std::string& text) const;

  // Typed from another thread once the terminal has left line mode. Entering raw mode
  // discards what was typed before, so masked input is typed as a person types after
  // seeing the prompt. Waits for the previous typist first.
  void typeWhenRaw(std::string keys);

  // The terminal's end-of-file character at the start of a line: the reader sees the
  // end of input.
  void endOfInput() const { type("\x04"); }

  // Waits until what typeWhenRaw started has been typed.
  void finish();

  // Starts a program as a person's terminal would: in a session of its own with this
  // terminal as its controlling terminal, reading standard input from it and writing
  // standard output and error to it, or to outFd / errFd when given. argv[0] is the
  // program's path and env its whole environment. Returns its process id; the caller
  // waits for it.
  pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd = -1,
              int errFd = -1) const;

  // What the terminal shows (the program's output through the master side): waits up to
  // `wait` for the first bytes, then takes all that is there. "" when nothing came.
  std::string read(std::chrono::milliseconds wait) const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::thread typist_;
};

}  // namespace zelko::testing
