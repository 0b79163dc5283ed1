// Masked input through a real pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "common/prompt.h"
#include "test_support/pseudo_terminal.h"

namespace zelko {
namespace {

using zelko::testing::PseudoTerminal;

// A pipe whose read end collects what the prompt echoes.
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

}  // namespace
}  // namespace zelko
