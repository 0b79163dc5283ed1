// The host shell on Windows: cmd.exe on a hidden console of its own, and an approved
// interrupt that reaches the command it runs although the desktop program has no
// console (the interrupt goes through zelko-console-interrupt.exe, built beside this
// test).
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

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

// How many processes run the program of this file name.
int running(const wchar_t* exe) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Process32FirstW(snap, &entry); more; more = ::Process32NextW(snap, &entry)) {
    if (::_wcsicmp(entry.szExeFile, exe) == 0) ++count;
  }
  ::CloseHandle(snap);
  return count;
}

bool waitUntilNoneRuns(const wchar_t* exe, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running(exe) != 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Wine's cmd.exe installs no handler for the interrupt key and ends with the command it
// runs; Windows' own cmd.exe survives it and reads the next line.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

TEST(WindowsHostShell, AnApprovedInterruptEndsTheRunningCommandAndTheShellStaysUsable) {
  const char* dir = std::getenv("ZELKO_WINDOWS_STAND_INS");
  if (!dir) GTEST_SKIP() << "ZELKO_WINDOWS_STAND_INS does not name the stand-in tools";
  // As the desktop program: no console of its own.
  ::FreeConsole();
  ASSERT_EQ(running(L"docker.exe"), 0) << "a docker.exe of an earlier run is still there";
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
  auto started = collectUntil(**shell, "\"" + tool.string() + "\"", "long-command-started", 20s);
  ASSERT_NE(started.find("long-command-started"), std::string::npos) << started;
  ASSERT_EQ(running(L"docker.exe"), 1);

  auto st = (*shell)->interrupt();
  ASSERT_TRUE(st) << st.error().message();
  // Without the interrupt the command would run for its whole minute.
  EXPECT_TRUE(waitUntilNoneRuns(L"docker.exe", 20s)) << "the command still runs after the interrupt";
  if (underWine()) {
    std::cout << "under Wine: its cmd.exe ends with the command on the interrupt key\n";
  } else {
    auto after = collectUntil(**shell, "echo still-here", "still-here", 20s);
    EXPECT_NE(after.find("still-here"), std::string::npos) << after;
  }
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
