#pragma once
// The local command shell that verified relays drive as the session "host-shell":
// one shell per pairing, its input fed line by line, its output kept in a buffer that
// only grows.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/paths.h"
#include "common/process.h"

namespace zelko::host {

// Bytes appended and never consumed, so positions stay valid for the shell's life.
class LockedHostBuffer {
 public:
  std::size_t Write(std::string_view bytes);
  std::size_t Len() const;
  // A copy from pos to the end; empty when pos is at or past the end.
  std::string From(std::size_t pos) const;

 private:
  mutable std::mutex mu_;
  std::string b_;
};

class HostShell {
 public:
  virtual ~HostShell() = default;
  // Sends text and a line feed, then returns what the shell printed within the
  // output wait. "host terminal is closed" after close().
  virtual Result<std::string> write(std::string_view text) = 0;
  // The interrupt key's equivalent for the running command; the shell stays.
  virtual Status interrupt() = 0;
  // Ends the shell and everything it started. Never fails; later calls do nothing.
  virtual void close() = 0;
};

// How the shell is started on each system (a plain function so every form is tested).
struct HostShellCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> extraEnv;
};
// Windows: "cmd.exe" in a process group of its own. Elsewhere: "/bin/sh -i +m" in a
// process group of its own, so an interrupt ends the running command line and not the
// shell (an interactive shell survives it and keeps reading), with empty prompts, no
// start-up file and no job control (there is no terminal to control).
HostShellCommand hostShellCommand(OsFamily os);

// The console control event that interrupts a Windows shell started in its own
// process group: CTRL_BREAK_EVENT (1) to the group named by the shell's process id
// (CTRL_C_EVENT cannot be aimed at one group).
struct ConsoleControlEvent {
  unsigned long event = 0;
  unsigned long processGroupId = 0;
};
ConsoleControlEvent windowsShellInterrupt(int pid);

// Delivers the interrupt to the shell's process group; the operating system's refusal
// is the error.
Status deliverShellInterrupt(int pid);

struct HostShellOptions {
  ProcessRunner* runner = nullptr;  // nullptr: the system's runner
  std::chrono::milliseconds outputWait{150};
  OsFamily os = currentOs();
};

// Starts the shell with this program's environment and working folder.
Result<std::shared_ptr<HostShell>> startHostProcess(const HostShellOptions& options = {});

}  // namespace zelko::host
