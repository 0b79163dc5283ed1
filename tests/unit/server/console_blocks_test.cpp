#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "server/console_blocks.h"

namespace zelko::server {
namespace {

// Display columns of a line of box-drawing text: one per code point.
std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

TEST(SuccessBox, LocalHostShowsDockerAndProgramCommands) {
  Options opts;
  opts.port = "9000";
  opts.programPath = "/usr/local/bin/zelko-client";
  EXPECT_EQ(successBoxText("localhost", opts),
            "  ╔══════════════════════════════════════════╗\n"
            "  ║   DEVARIZARAR is running!                ║\n"
            "  ╚══════════════════════════════════════════╝\n"
            "  Gateway (public)  → http://localhost:8080\n"
            "  UI / API          → http://localhost:9000\n"
            "  Backend API       → http://localhost:8082\n"
            "  P2P               → 0.0.0.0:4001 (TCP + UDP)\n"
            "  Useful commands:\n"
            "    docker logs -f devarizarar\n"
            "    docker stats devarizarar\n"
            "    /usr/local/bin/zelko-client status\n"
            "    /usr/local/bin/zelko-client stop\n");
}

TEST(SuccessBox, CloudHostShowsSshCommandsOnly) {
  Options opts;
  opts.sshUser = "ubuntu";
  opts.port = "not-a-number";
  auto text = successBoxText("203.0.113.5", opts);
  auto l = lines(text);
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[4], "  UI / API          → http://203.0.113.5:0");
  EXPECT_EQ(l[3], "  Gateway (public)  → http://203.0.113.5:8080");
  EXPECT_EQ(l[8], "    ssh ubuntu@203.0.113.5 docker logs -f devarizarar");
  EXPECT_EQ(l[9], "    ssh ubuntu@203.0.113.5 docker stats devarizarar");
  EXPECT_EQ(text.find(" status\n"), std::string::npos);
}

TEST(SuccessBox, BoxLinesAreAll46ColumnsWide) {
  auto l = lines(successBoxText("localhost", Options{}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(columns(l[std::size_t(i)]), 46u) << i;
}

struct Captured {
  int out[2];
  int err[2];
  std::unique_ptr<Console> owned;
  Captured() {
    EXPECT_EQ(::pipe2(out, O_NONBLOCK), 0);
    EXPECT_EQ(::pipe2(err, O_NONBLOCK), 0);
    owned = std::make_unique<Console>(out[1], err[1]);
  }
  Console& console() { return *owned; }
  ~Captured() {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
  }
  static std::string drain(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, std::size_t(n));
    return s;
  }
};

TEST(Banner, TypesTheSecondBlockAndShowsVersionAndImage) {
  Captured c;
  Options opts;
  opts.image = "me/img";
  opts.tag = "v2";
  int pauses = 0;
  printBanner(opts, c.console(), [&] { ++pauses; });
  auto text = Captured::drain(c.out[0]);
  auto l = lines(text);
  ASSERT_EQ(l.size(), 17u);
  EXPECT_EQ(l[0], "");
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(l[std::size_t(i)].rfind("  ", 0), 0u) << i;
  EXPECT_EQ(l[7], "  ███████╗███████╗██████╗ ██╗   ██╗███████╗██████╗ ");
  EXPECT_EQ(l[12], "  ╚══════╝╚══════╝╚═╝  ╚═╝  ╚═══╝ ╚══════╝╚═╝  ╚═╝");
  EXPECT_EQ(l[13], "");
  EXPECT_EQ(l[14].rfind("  Installer ", 0), 0u);
  EXPECT_EQ(l[15], "  Image     me/img:v2");
  EXPECT_EQ(l[16], "");
  // One pause after every code point of the typed rows but the last of each row.
  int expected = 0;
  for (int i = 7; i <= 12; ++i) expected += int(columns(l[std::size_t(i)])) - 1;
  EXPECT_EQ(pauses, expected);
}

TEST(QuietConsole, SilencesBannerAndBoxButNotTheDockerGuide) {
  Captured c;
  c.console().setQuiet(true);
  int pauses = 0;
  printBanner(Options{}, c.console(), [&] { ++pauses; });
  printSuccessBox("localhost", Options{}, c.console());
  printDockerInstallGuide(c.console());
  EXPECT_EQ(Captured::drain(c.out[0]), "");
  EXPECT_EQ(pauses, 0);
  auto guide = lines(Captured::drain(c.err[0]));
  ASSERT_EQ(guide.size(), 5u);
  EXPECT_EQ(guide.front(), "");
  EXPECT_EQ(guide.back(), "");
  EXPECT_NE(guide[2].find("https://"), std::string::npos);
}

}  // namespace
}  // namespace zelko::server
