#include <fcntl.h>
#include <regex>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/process.h"
#include "commands/cli.h"
#include "commands/help.h"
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
      {{"--image", "x", "install"}, 2, "",
       "unexpected argument \"install\" after the flags — the command comes first: zelko-client install --image x\n"},
      {{"--quiet", "extra"}, 2, "",
       "unexpected argument \"extra\" — write the command first, then its flags: zelko-client COMMAND [flags] (see "
       "zelko-client help)\n"},
      {{"stop", "foo", "bar"}, 2, "", "unexpected argument \"foo\" — stop takes only flags (see zelko-client help stop)\n"},
      {{"install", "extra", "--quiet"}, 2, "",
       "unexpected argument \"extra\" — install takes only flags (see zelko-client help install)\n"},
      {{"status", "--", "x"}, 2, "", "unexpected argument \"x\" — status takes only flags (see zelko-client help status)\n"},
      {{"status", "--"}, 0, "status", ""},
      {{"desktop"}, 0, "desktop", ""},
      {{"monitor"}, 0, "monitor", ""},
      {{"install", "--edition", "pro"}, 0, "install", ""},
      {{"install-worker"}, 0, "install-worker", ""},
      {{"status"}, 0, "status", ""},
      {{"version"}, 0, "version", ""},
      {{"Install"}, 1, "", "unknown command \"Install\" — run with no arguments for help\ndid you mean \"install\"?\n" + usage},
      {{"instal"}, 1, "", "unknown command \"instal\" — run with no arguments for help\ndid you mean \"install\"?\n" + usage},
      {{"stauts"}, 1, "", "unknown command \"stauts\" — run with no arguments for help\ndid you mean \"status\"?\n" + usage},
      {{"uninst"}, 1, "", "unknown command \"uninst\" — run with no arguments for help\ndid you mean \"uninstall\"?\n" + usage},
      {{"xyz"}, 1, "", "unknown command \"xyz\" — run with no arguments for help\n" + usage},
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
  auto d = dispatch({"install", "--quiet", "--port", "18090"});
  EXPECT_TRUE(d.opts.quiet);
  EXPECT_TRUE(d.opts.portGiven);
  EXPECT_EQ(d.opts.dataDir, "/default/data");
  EXPECT_EQ(d.opts.programPath, "/opt/zelko/zelko-client");
  EXPECT_EQ(d.opts.commandArgs, (std::vector<std::string>{"--quiet", "--port", "18090"}));

  d = dispatch({"install", "--tag", "latest", "--data-dir", "/d"});
  EXPECT_TRUE(d.opts.tagGiven);
  EXPECT_FALSE(d.opts.imageGiven);
  EXPECT_EQ(d.opts.dataDir, "/d");

  d = dispatch({"--quiet"});
  EXPECT_TRUE(d.opts.quiet);
}

TEST(Dispatch, VersionAndHelpAnswerOnStandardOutput) {
  const auto usage = golden("usage.golden");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errStart;
  };
  const Case cases[] = {
      {{"--version"}, 0, versionText(), ""},
      {{"-version"}, 0, versionText(), ""},
      {{"status", "--version"}, 0, versionText(), ""},
      {{"help"}, 0, usage, ""},
      {{"help", "instal"}, 1, "", "unknown command \"instal\" — run with no arguments for help\ndid you mean \"install\"?\n"},
      {{"help", "install-worker"}, 1, "", "unknown command \"install-worker\""},
      {{"help", "stop", "start"}, 2, "", "unexpected argument \"start\" — help takes only flags"},
  };
  for (const auto& c : cases) {
    auto d = dispatch(c.args);
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.ran, "");
    EXPECT_EQ(d.out, c.out);
    EXPECT_TRUE(d.err.starts_with(c.errStart)) << d.err;
  }
}

TEST(Dispatch, HelpForOneCommandShowsItsOwnFlagsOnly) {
  auto d = dispatch({"help", "uninstall"});
  EXPECT_EQ(d.status, 0);
  EXPECT_TRUE(d.out.starts_with("\nzelko-client uninstall — Stop and remove the container\n\nUsage:\n"
                                "  zelko-client uninstall [flags]\n\nFlags:\n"))
      << d.out;
  // The flag lines are the usage text's own, continuation lines included.
  EXPECT_NE(d.out.find("  --remove-image       (uninstall only) also delete the Docker image\n"), std::string::npos);
  EXPECT_NE(d.out.find("  --data-dir string    Host directory for node data  (default: OS/privilege-specific;\n"
                       "                        pass --data-dir=\"\" for a Docker-managed named volume "
                       "\"devarizarar-data\" instead)\n"),
            std::string::npos);
  EXPECT_EQ(d.out.find("--ssh-host"), std::string::npos);
  for (const auto& word : publicCommands()) {
    auto help = dispatch({"help", word});
    EXPECT_EQ(help.status, 0) << word;
    EXPECT_NE(help.out.find("zelko-client " + word + " — "), std::string::npos) << word;
  }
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
  // The version is the one text the window and the packages show too: it names the
  // revision of the commit line and is a valid Debian version.
  const auto revision = lines[2].substr(12);
  const std::regex form(revision == "unknown" ? std::string("0\\+unknown")
                                               : "0\\+git[0-9]+\\." + revision + "(\\+dirty)?");
  EXPECT_TRUE(std::regex_match(lines[0].substr(12), form)) << lines[0];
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
      {{"--version"}, 0, false, true},
      {{"help", "status"}, 0, false, true},
      {{"--image", "x", "install"}, 2, true, false},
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
