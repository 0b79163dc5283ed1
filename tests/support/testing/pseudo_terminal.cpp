#include "test_support/pseudo_terminal.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace zelko::testing {

PseudoTerminal::PseudoTerminal() {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "openpty");
  }
}

PseudoTerminal::~PseudoTerminal() {
  finish();
  ::close(master_);
  ::close(slave_);
}

void PseudoTerminal::type(const std::string& text) const { (void)!::write(master_, text.data(), text.size()); }

void PseudoTerminal::typeWhenRaw(std::string keys) {
  finish();
  typist_ = std::thread([this, keys = std::move(keys)] {
    // Up to five seconds for the program to switch the terminal to raw mode.
    for (int i = 0; i < 5000; ++i) {
      termios mode{};
      if (::tcgetattr(slave_, &mode) == 0 && !(mode.c_lflag & ICANON)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    type(keys);
  });
}

void PseudoTerminal::finish() {
  if (typist_.joinable()) typist_.join();
}

}  // namespace zelko::testing
