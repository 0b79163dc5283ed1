#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "common/console.h"

namespace zelko {
namespace {

// A console whose two streams are pipes the test reads back.
struct CapturedConsole {
  int out[2];
  int err[2];
  std::unique_ptr<Console> console;
  CapturedConsole() {
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    console = std::make_unique<Console>(out[1], err[1]);
  }
  ~CapturedConsole() {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
  }
  static std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, std::size_t(n));
    return s;
  }
  std::string stdoutText() { return drain(out[0]); }
  std::string stderrText() { return drain(err[0]); }
};

TEST(Reporters, WriteSymbolBlankMessageToTheirStreams) {
  for (bool quiet : {false, true}) {
    CapturedConsole c;
    c.console->setQuiet(quiet);
    c.console->stepLine("Pulling image");
    c.console->okLine("Image pulled");
    c.console->infoLine("Edition: pro");
    c.console->warnLine("Port 8090 busy");
    const std::string progress = quiet ? "" : "→ Pulling image\n✓ Image pulled\n· Edition: pro\n";
    EXPECT_EQ(c.stdoutText(), progress) << quiet;
    EXPECT_EQ(c.stderrText(), "⚠ Port 8090 busy\n") << quiet;
  }
}

TEST(Reporters, LinesFromManyThreadsDoNotTear) {
  CapturedConsole c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) c.console->infoLine(std::string(200, char('a' + t)));
    });
  }
  for (auto& t : threads) t.join();
  auto text = c.stdoutText();
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    auto line = text.substr(pos, nl - pos);
    ASSERT_EQ(line.size(), 2 + 1 + 200);  // "·" is two bytes
    EXPECT_EQ(line.find_first_not_of(line.back(), 3), std::string::npos);
    pos = nl + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 200u);
}

TEST(Reporters, FatalWritesItsLineAndEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        console().setQuiet(true);
        fatal("Install failed: {}", "exit status 1");
      },
      ::testing::ExitedWithCode(1), "✗ Install failed: exit status 1\n");
}

TEST(Reporters, FatalUsesTheInjectedExitHandler) {
  CapturedConsole c;
  int code = 0;
  c.console->setExitHandler([&](int status) {
    code = status;
    throw std::runtime_error("stop");
  });
  EXPECT_THROW(c.console->fatalLine("boom"), std::runtime_error);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(c.stderrText(), "✗ boom\n");
}

}  // namespace
}  // namespace zelko
