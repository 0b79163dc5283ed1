// The log follower, and masked input through a real pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <deque>

#include "common/prompt.h"
#include "test_support/deploy_fixture.h"
#include "server/run_state.h"
#include "server/boot_password.h"
#include "server/log_follow.h"
#include "test_support/pseudo_terminal.h"

namespace zelko::installer {
namespace {

using namespace zelko::testing;
using namespace server;


// A process whose output arrives in the given pieces.
class ChunkedProcess final : public Process {
 public:
  explicit ChunkedProcess(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  int pid() const override { return 0; }
  Status writeStdin(std::string_view) override { return {}; }
  void closeStdin() override {}
  Result<std::optional<std::string>> read(const Context&) override {
    if (chunks_.empty()) return std::optional<std::string>();
    auto c = std::move(chunks_.front());
    chunks_.pop_front();
    return std::optional<std::string>(std::move(c));
  }
  Result<ProcessResult> wait(const Context&) override { return ProcessResult{}; }
  void kill() override {}
  void interrupt() override {}
  std::size_t left() const { return chunks_.size(); }

 private:
  std::deque<std::string> chunks_;
};

constexpr const char* kMarker = "Starting ZELKO-SERVER on 0.0.0.0:8090";

TEST(LogFollow, StopsAtTheMarkerWhereverTheChunksSplit) {
  ChunkedProcess proc({"2024-01-01T00:00:00Z boot\r\n2024-01-01T00:00:01Z Starting ZELKO", "-SERVER on 0.0.0.0:8090\n",
                       "after\n"});
  std::string written;
  ASSERT_TRUE(followUntilMarker(proc, kMarker, [&](std::string_view t) { written += t; }));
  EXPECT_EQ(written, "2024-01-01T00:00:00Z boot\n2024-01-01T00:00:01Z Starting ZELKO-SERVER on 0.0.0.0:8090\n");
  EXPECT_EQ(proc.left(), 1u);
}

TEST(LogFollow, EndOfTheLogWithoutTheMarker) {
  ChunkedProcess proc({"one\ntwo"});
  std::string written;
  auto st = followUntilMarker(proc, kMarker, [&](std::string_view t) { written += t; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "readiness marker \"Starting ZELKO-SERVER on 0.0.0.0:8090\" not observed");
  EXPECT_EQ(written, "one\ntwo\n");
}

TEST(LogFollow, MarkerOnAnUnterminatedLastLine) {
  ChunkedProcess proc({std::string("x ") + kMarker});
  EXPECT_TRUE(followUntilMarker(proc, kMarker, [](std::string_view) {}));
}

TEST(LogFollow, LinesAboveOneMebibyteFail) {
  const std::string big(kMaxLogLine, 'a');
  ChunkedProcess fits({big.substr(0, 1000), big.substr(1000) + "\n", std::string(kMarker) + "\n"});
  EXPECT_TRUE(followUntilMarker(fits, kMarker, [](std::string_view) {}));
  ChunkedProcess tooLong({"ok\n" + big, "a\n", std::string(kMarker) + "\n"});
  std::string written;
  auto st = followUntilMarker(tooLong, kMarker, [&](std::string_view t) { written += t; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "read container log: line longer than 1 MiB");
  EXPECT_EQ(written, "ok\n");
}

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    ::close(r);
    if (w >= 0) ::close(w);
  }
  std::string drain() {
    ::close(w);
    w = -1;
    std::string all;
    char buf[256];
    for (ssize_t n; (n = ::read(r, buf, sizeof buf)) > 0;) all.append(buf, std::size_t(n));
    return all;
  }
};

TEST(MaskedInput, ThreeCharactersBackspaceAndEnter) {
  PseudoTerminal pty;
  Pipe echo;
  pty.typeWhenRaw("abc\x7f\r");
  auto line = readMaskedLine(pty.slave(), echo.w);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "ab");
  EXPECT_EQ(echo.drain(), "***\b \b");
}

TEST(MaskedInput, KeysAndTheirEffects) {
  struct Case {
    std::string keys;
    std::string text;    // expected text, or
    std::string error;   // expected error
    std::string stars;
  };
  const Case cases[] = {
      {"\x7f\x08pw\n", "pw", "", "**"},                  // backspace with nothing held does nothing
      {"a\x01\x1b" "b\r", "ab", "", "**"},               // other control bytes are ignored
      {"\xc3\xa9\r", "\xc3\xa9", "", "**"},              // one star per byte of UTF-8
      {"\xc3\xa9\x7f\r", "\xc3", "", "**\b \b"},         // one backspace drops one byte
      {"se\x03" "cret\r", "", "interrupted", "**"},      // Ctrl-C arrives as a byte
      {" two words \r", " two words ", "", "***********"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    PseudoTerminal pty;
    Pipe echo;
    pty.typeWhenRaw(c.keys);
    auto line = readMaskedLine(pty.slave(), echo.w);
    if (c.error.empty()) {
      ASSERT_TRUE(line) << line.error().message();
      EXPECT_EQ(*line, c.text);
    } else {
      ASSERT_FALSE(line);
      EXPECT_EQ(line.error().message(), c.error);
    }
    EXPECT_EQ(echo.drain(), c.stars);
  }
}

TEST(MaskedInput, TerminalModeIsRestoredAndNonTerminalsRefused) {
  PseudoTerminal pty;
  termios before {};
  ::tcgetattr(pty.slave(), &before);
  pty.typeWhenRaw("x\x03");
  Pipe echo;
  EXPECT_FALSE(readMaskedLine(pty.slave(), echo.w));
  termios after {};
  ::tcgetattr(pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  Pipe notTerminal;
  EXPECT_FALSE(readMaskedLine(notTerminal.r, echo.w));
}

class BootPassword : public DeployFixture {};

TEST_F(BootPassword, TypedPasswordIsKeptAndNeverEchoed) {
  PseudoTerminal pty;
  interactive = true;
  s.stdinFd = pty.slave();
  pty.typeWhenRaw("p@ss word\r");
  promptBootKeyPassword(s);
  s.stdinFd = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(run.bootKeys.password, "p@ss word");
  EXPECT_EQ(out(),
            "\n  Enter your boot key password:\n"
            "  (decrypts root.key/boot.key to enable the oracle service — leave blank to skip): *********\n");
  EXPECT_EQ(err(), "");
}

TEST_F(BootPassword, SkippedOrDegraded) {
  opts.quiet = true;
  promptBootKeyPassword(s);
  EXPECT_EQ(out() + err(), "");
  opts.quiet = false;
  promptBootKeyPassword(s);  // not a terminal
  EXPECT_EQ(err(),
            "⚠ Non-interactive session — skipping boot key password prompt (oracle service will start degraded)\n");

  PseudoTerminal pty;
  interactive = true;
  const int devNull = s.stdinFd;
  s.stdinFd = pty.slave();
  pty.typeWhenRaw("\r");
  promptBootKeyPassword(s);
  pty.typeWhenRaw("ab\x03");
  promptBootKeyPassword(s);
  s.stdinFd = devNull;
  EXPECT_EQ(run.bootKeys.password, "");
  EXPECT_NE(out().find(": \n· No boot key password entered — oracle service will start degraded\n"), std::string::npos);
  EXPECT_TRUE(err().ends_with("⚠ Could not read boot key password: interrupted — oracle service will start degraded\n"));
}

}  // namespace
}  // namespace zelko::installer
