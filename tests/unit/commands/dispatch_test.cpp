#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/process.h"
#include "commands/cli.h"
#include "test_support/captured_console.h"
#include "test_support/files.h"
#include "test_support/pseudo_terminal.h"

namespace zelko::commands {
namespace {

std::string golden(const char* name) { return zelko::testing::slurp(std::string(ZELKO_GOLDEN_DIR) + "/" + name); }

// runMain with a recording command table and both streams captured.
struct Dispatch {
  int status = -1;
  std::string ran;
  std::string out, err;
  server::Options opts;
};

Dispatch dispatch(std::vector<std::string> args) {
  zelko::testing::CapturedConsole console;
  server::RunState run;
  Dispatch d;
  CommandTable table;
  for (const char* word : {"desktop", "monitor", "install", "install-worker", "update", "start", "stop",
                           "status", "uninstall", "version"}) {
    table.emplace(word, [&d, word](server::RunState&) { d.ran = word; });
  }
  args.insert(args.begin(), "/opt/zelko/zelko-client");
  d.status = runMain(args, table, [] { return std::string("/default/data"); }, run, console.console());
  d.out = console.out();
  d.err = console.err();
  d.opts = run.opts;
  return d;
}

TEST(Usage, MatchesTheFixedTextByteForByte) {
  const auto want = golden("usage.golden");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(usageText(), want);
  // The fixed defaults show even when options change them.
  auto d = dispatch({"install", "--port", "9000", "--bogus"});
  EXPECT_EQ(d.err, "flag provided but not defined: -bogus\n" + want);
  EXPECT_NE(d.err.find("(default \"8090\")"), std::string::npos);
}

TEST(Dispatch, ChoosesTheCommandAndTheExitStatus) {
  const auto usage = golden("usage.golden");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string ran;
    std::string err;
  };
  const Case cases[] = {
      {{}, 0, "desktop", ""},
      {{"--quiet"}, 0, "desktop", ""},
      {{"--image", "x", "install"}, 0, "desktop", ""},  // the word is a stray argument
      {{"desktop"}, 0, "desktop", ""},
      {{"monitor"}, 0, "monitor", ""},
      {{"install", "--edition", "pro"}, 0, "install", ""},
      {{"install-worker"}, 0, "install-worker", ""},
      {{"status"}, 0, "status", ""},
      {{"version"}, 0, "version", ""},
      {{"Install"}, 1, "", "unknown command \"Install\" — run with no arguments for help\n" + usage},
      {{""}, 1, "", "unknown command \"\" — run with no arguments for help\n" + usage},
      {{"bogus", "--quiet"}, 1, "", "unknown command \"bogus\" — run with no arguments for help\n" + usage},
      {{"status", "--help"}, 0, "", usage},
      {{"uninstall", "-h"}, 0, "", usage},
      {{"--help"}, 0, "", usage},
      {{"stop", "--bogus"}, 2, "", "flag provided but not defined: -bogus\n" + usage},
      {{"start", "--port"}, 2, "", "flag needs an argument: -port\n" + usage},
      {{"Install", "--bogus"}, 2, "", "flag provided but not defined: -bogus\n" + usage},
  };
  for (const auto& c : cases) {
    auto d = dispatch(c.args);
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(d.status, c.status) << label;
    EXPECT_EQ(d.ran, c.ran) << label;
    EXPECT_EQ(d.err, c.err) << label;
    EXPECT_EQ(d.out, "") << label;
  }
}

TEST(Dispatch, FillsTheProcessWideValues) {
  auto d = dispatch({"install", "extra", "--quiet"});
  EXPECT_FALSE(d.opts.quiet);  // options after a stray argument are ignored
  EXPECT_EQ(d.opts.dataDir, "/default/data");
  EXPECT_EQ(d.opts.programPath, "/opt/zelko/zelko-client");
  EXPECT_EQ(d.opts.commandArgs, (std::vector<std::string>{"extra", "--quiet"}));

  d = dispatch({"install", "--tag", "latest", "--data-dir", "/d"});
  EXPECT_TRUE(d.opts.tagGiven);
  EXPECT_FALSE(d.opts.imageGiven);
  EXPECT_EQ(d.opts.dataDir, "/d");

  d = dispatch({"--quiet"});
  EXPECT_TRUE(d.opts.quiet);
}

TEST(Version, FiveLinesInTheFixedLayout) {
  auto text = versionText();
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("devarizarar ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("  built   : ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("  commit  : ", 0), 0u);
  EXPECT_EQ(lines[3].substr(10, 2), ": ");
  EXPECT_NE(lines[3].substr(2, 8).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(lines[4].rfind("  os/arch : ", 0), 0u);
  EXPECT_EQ(lines[4].find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  // The time stamp has the form 2026-10-23T06:46:04Z.
  const auto stamp = lines[1].substr(12);
  ASSERT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
}

// The real executable: exit statuses and streams as a user sees them.
TEST(Executable, ExitStatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool stdoutEmpty, stderrEmpty;
  };
  const Case cases[] = {
      {{"version"}, 0, false, true},
      {{"--help"}, 0, true, false},
      {{"--bogus"}, 2, true, false},
      {{"Install"}, 1, true, false},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = ZELKO_CLIENT_PATH;
    spec.args = c.args;
    auto r = systemProcessRunner().run(Context::background(), spec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitCode, c.status) << c.args[0];
    EXPECT_EQ(r->out.empty(), c.stdoutEmpty) << c.args[0];
    EXPECT_EQ(r->err.empty(), c.stderrEmpty) << c.args[0];
  }
}

TEST(StdinInteractive, FalseForPipesAndFilesTrueForCharacterDevices) {
  const int saved = ::dup(0);
  auto withStdin = [&](int fd) {
    ::dup2(fd, 0);
    bool got = stdinInteractive();
    ::dup2(saved, 0);
    return got;
  };
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_FALSE(withStdin(p[0]));
  char file[] = "/tmp/zelko-stdin-XXXXXX";
  int f = ::mkstemp(file);
  EXPECT_FALSE(withStdin(f));
  int null = ::open("/dev/null", O_RDONLY);
  EXPECT_TRUE(withStdin(null));
  zelko::testing::PseudoTerminal terminal;
  EXPECT_TRUE(withStdin(terminal.slave()));
  for (int fd : {p[0], p[1], f, null, saved}) ::close(fd);
  ::unlink(file);
}

}  // namespace
}  // namespace zelko::commands
