// The host shell: the command for each system, the output buffer, and a real /bin/sh
// driven through input, interrupt and close.
#include <gtest/gtest.h>

#include "host/host_shell.h"

namespace zelko::host {
namespace {

TEST(HostShellCommand, EachSystemsForm) {
  auto windows = hostShellCommand(OsFamily::windows);
  EXPECT_EQ(windows.program, "cmd.exe");
  EXPECT_TRUE(windows.args.empty());
  auto posix = hostShellCommand(OsFamily::linux);
  EXPECT_EQ(posix.program, "/bin/sh");
  EXPECT_EQ(posix.args, (std::vector<std::string>{"-i", "+m"}));
  EXPECT_EQ(posix.extraEnv, (std::vector<std::pair<std::string, std::string>>{{"PS1", ""}, {"PS2", ""}, {"ENV", ""}}));
  auto event = windowsShellInterrupt(4242);
  EXPECT_EQ(event.event, 1u);  // CTRL_BREAK_EVENT
  EXPECT_EQ(event.processGroupId, 4242u);
}

TEST(LockedHostBuffer, PositionsStayValid) {
  LockedHostBuffer buffer;
  EXPECT_EQ(buffer.Write("abc"), 3u);
  buffer.Write("de");
  EXPECT_EQ(buffer.Len(), 5u);
  EXPECT_EQ(buffer.From(3), "de");
  EXPECT_EQ(buffer.From(5), "");
  EXPECT_EQ(buffer.From(99), "");
}

// Output can be slow on a loaded machine: later writes collect what an earlier one
// missed only if it is the same run, so each check asks again until it shows up.
std::string writeUntil(HostShell& shell, const std::string& text, const std::string& expected) {
  std::string all;
  auto out = shell.write(text);
  if (!out) return "error: " + out.error().message();
  all += *out;
  for (int i = 0; i < 20 && all.find(expected) == std::string::npos; ++i) {
    auto more = shell.write(":");
    if (!more) break;
    all += *more;
  }
  return all;
}

TEST(HostProcess, RunsInputInterruptsTheRunningCommandAndStaysUsable) {
  auto shell = startHostProcess({.runner = nullptr, .outputWait = std::chrono::milliseconds(150), .os = OsFamily::linux});
  ASSERT_TRUE(shell) << shell.error().message();
  EXPECT_NE(writeUntil(**shell, "echo out; echo err >&2", "err").find("out\nerr\n"), std::string::npos);

  // A loop would outlive a mere kill of one child: the interrupt ends the whole line.
  auto started = (*shell)->write("while true; do sleep 1; done; echo loop-ended");
  ASSERT_TRUE(started);
  ASSERT_TRUE((*shell)->interrupt());
  auto after = writeUntil(**shell, "echo still-here", "still-here");
  EXPECT_NE(after.find("still-here"), std::string::npos) << after;
  EXPECT_EQ(after.find("loop-ended"), std::string::npos) << after;

  // A syntax error does not end the shell either.
  writeUntil(**shell, "if then fi )", "");
  EXPECT_NE(writeUntil(**shell, "echo again", "again").find("again"), std::string::npos);

  (*shell)->close();
  (*shell)->close();
  auto closed = (*shell)->write("echo x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "host terminal is closed");
  auto interrupt = (*shell)->interrupt();
  ASSERT_FALSE(interrupt);
  EXPECT_EQ(interrupt.error().message(), "host terminal is closed");
}

TEST(HostProcess, AShellThatExitedFailsTheNextWrite) {
  auto shell = startHostProcess({.runner = nullptr, .outputWait = std::chrono::milliseconds(100), .os = OsFamily::linux});
  ASSERT_TRUE(shell);
  (void)(*shell)->write("exit 0");
  Result<std::string> next = std::string();
  for (int i = 0; i < 50 && next; ++i) next = (*shell)->write("echo gone");
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().message().starts_with("write host terminal: ")) << next.error().message();
}

}  // namespace
}  // namespace zelko::host
