// The host shell on Windows: cmd.exe on a hidden console of its own, and an approved
// interrupt that reaches the command it runs although the desktop program has no
// console (the interrupt goes through zelko-console-break.exe, built beside this test).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host_shell.h"
#include "test_support/windows_stand_ins.h"

namespace zelko::host {
namespace {

using namespace std::chrono_literals;

// Output of further empty lines until the text shows up or about the limit passes.
std::string collectUntil(HostShell& shell, const std::string& first, const std::string& expected,
                         std::chrono::seconds limit) {
  auto out = shell.write(first);
  std::string all = out ? *out : "";
  const auto end = std::chrono::steady_clock::now() + limit;
  while (all.find(expected) == std::string::npos && std::chrono::steady_clock::now() < end) {
    auto more = shell.write("");
    if (!more) break;
    all += *more;
  }
  return all;
}

TEST(WindowsHostShell, AnApprovedInterruptStopsTheRunningCommandAndTheShellStaysUsable) {
  const char* dir = std::getenv("ZELKO_WINDOWS_STAND_INS");
  if (!dir) GTEST_SKIP() << "ZELKO_WINDOWS_STAND_INS does not name the stand-in tools";
  // As the desktop program: no console of its own.
  ::FreeConsole();
  // The stand-in tool as a long command: it says it started, then waits a minute.
  const auto tool = std::filesystem::path(dir) / "docker.exe";
  testing::setVariable("ZELKO_STAND_IN_STDOUT", "long-command-started\n");
  testing::setVariable("ZELKO_STAND_IN_SLEEP_MS", "60000");
  auto shell = startHostProcess({.runner = nullptr, .outputWait = 150ms, .os = OsFamily::windows});
  testing::setVariable("ZELKO_STAND_IN_STDOUT", "");
  testing::setVariable("ZELKO_STAND_IN_SLEEP_MS", "");
  ASSERT_TRUE(shell) << shell.error().message();

  auto ready = collectUntil(**shell, "echo shell-ready", "shell-ready", 20s);
  ASSERT_NE(ready.find("shell-ready"), std::string::npos) << ready;
  auto running = collectUntil(**shell, "\"" + tool.string() + "\"", "long-command-started", 20s);
  ASSERT_NE(running.find("long-command-started"), std::string::npos) << running;

  const auto interrupted = std::chrono::steady_clock::now();
  auto st = (*shell)->interrupt();
  ASSERT_TRUE(st) << st.error().message();
  // Without the interrupt the shell would answer only after the tool's minute.
  auto after = collectUntil(**shell, "echo still-here", "still-here", 30s);
  EXPECT_NE(after.find("still-here"), std::string::npos) << after;
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 40s);
  (*shell)->close();
}

TEST(WindowsHostShell, AnInterruptWithoutTheShellsConsoleFailsWithTheReason) {
  // A process id that names no process: the helper cannot attach and says why.
  auto st = deliverShellInterrupt(0x7ffffff0);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("interrupt host terminal: AttachConsole failed"))
      << st.error().message();
}

}  // namespace
}  // namespace zelko::host
