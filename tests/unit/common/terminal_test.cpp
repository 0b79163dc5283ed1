#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "common/terminal.h"
#include "test_support/pseudo_terminal.h"

namespace zelko {
namespace {

using zelko::testing::PseudoTerminal;

TEST(Terminal, CharacterDevicesAreTerminalsAndTheNullDevice) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  char file[] = "/tmp/zelko-term-XXXXXX";
  int fileFd = ::mkstemp(file);
  int nullFd = ::open("/dev/null", O_RDONLY);
  PseudoTerminal terminal;
  EXPECT_FALSE(isCharDevice(pipeFds[0]));
  EXPECT_FALSE(isCharDevice(fileFd));
  EXPECT_TRUE(isCharDevice(nullFd));
  EXPECT_TRUE(isCharDevice(terminal.slave()));
  EXPECT_FALSE(isCharDevice(12345));  // not open
  for (int fd : {pipeFds[0], pipeFds[1], fileFd, nullFd}) ::close(fd);
  ::unlink(file);
}

TEST(Terminal, RawModeIsRestoredWhenItEnds) {
  PseudoTerminal terminal;
  const int slave = terminal.slave();
  termios before {};
  ::tcgetattr(slave, &before);
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    auto raw = RawTerminal::enable(slave);
    ASSERT_TRUE(raw);
    termios during {};
    ::tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG));
  }
  termios after {};
  ::tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  const int devNull = ::open("/dev/null", O_RDONLY);
  EXPECT_FALSE(RawTerminal::enable(devNull));
  ::close(devNull);
}

}  // namespace
}  // namespace zelko
