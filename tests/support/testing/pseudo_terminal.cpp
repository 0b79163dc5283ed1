#include "test_support/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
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

pid_t PseudoTerminal::start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd,
                            int errFd) const {
  // Built before the fork: the child only calls what is safe between fork and exec.
  std::vector<char*> args, vars;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  vars.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  ::ioctl(slave_, TIOCSCTTY, 0);
  ::dup2(slave_, 0);
  ::dup2(outFd >= 0 ? outFd : slave_, 1);
  ::dup2(errFd >= 0 ? errFd : slave_, 2);
  for (int fd : {master_, slave_, outFd, errFd}) {
    if (fd > 2) ::close(fd);
  }
  ::execve(args[0], args.data(), vars.data());
  ::_exit(127);
}

std::string PseudoTerminal::read(std::chrono::milliseconds wait) const {
  std::string shown;
  char buf[4096];
  for (int timeout = static_cast<int>(wait.count());; timeout = 0) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, timeout) <= 0) break;
    const auto n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<std::size_t>(n));
  }
  return shown;
}

}  // namespace zelko::testing
