// The update's re-run with rights, against stand-in programs on PATH that record their
// argument vectors.
#include <gtest/gtest.h>

#include <thread>

#include "common/windows_text.h"
#include "test_support/deploy_fixture.h"
#include "installer/install.h"
#include "platform/command_line.h"

namespace zelko::installer {
namespace {

using namespace zelko::testing;
using namespace server;

using Strings = std::vector<std::string>;

TEST(SessionVariables, OnlyNonEmptyOnesInOrderAndHomeForRoot) {
  auto env = Env::fromMap({{"HOME", "/home/u"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"},
                           {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(desktopSessionEnvArgs(env), (Strings{"DISPLAY=:0", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus"}));
  EXPECT_EQ(rootElevationEnvArgs(env),
            (Strings{"DISPLAY=:0", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus", "HOME=/home/u"}));
  EXPECT_TRUE(rootElevationEnvArgs(Env::fromMap({})).empty());
}

// CommandLineToArgvW's rules, to read back what the elevated copy receives.
Strings windowsArgv(std::string_view line) {
  Strings args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg.push_back('"');
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

// A PowerShell single-quoted literal's value.
std::string powershellValue(std::string_view literal) {
  EXPECT_TRUE(literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'');
  std::string value;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    value.push_back(literal[i]);
    if (literal[i] == '\'') ++i;
  }
  return value;
}

TEST_F(StandIns, UpdateWithoutRightsOnWindowsReRunsThroughUacWithEachArgumentWhole) {
  admin = false;
  s.os = OsFamily::windows;
  exeDir = dir / "it's here";
  opts.commandArgs = {"--data-dir", "C:\\My Data\\", "--tag", "o'brien \"x\""};
  EXPECT_EQ(exitStatusOf([&] { ensurePrivileged(s); }), 0);
  EXPECT_EQ(err(), "⚠ Administrator privileges are required.\n  Requesting elevation via Windows UAC…\n\n");
  const auto argv = argvOf("powershell");
  ASSERT_EQ(argv.size(), 10u);
  EXPECT_EQ((Strings(argv.begin(), argv.begin() + 4)), (Strings{"-NoProfile", "-NonInteractive", "Start-Process", "-FilePath"}));
  EXPECT_EQ(powershellValue(argv[4]), (exeDir / "zelko-client").string());
  EXPECT_EQ(argv[5], "-ArgumentList");
  EXPECT_EQ(windowsArgv(powershellValue(argv[6])),
            (Strings{"update", "--data-dir", "C:\\My Data\\", "--tag", "o'brien \"x\""}));
  EXPECT_EQ((Strings(argv.begin() + 7, argv.end())), (Strings{"-Verb", "RunAs", "-Wait"}));
}

TEST_F(StandIns, RefusedUacElevationIsFatal) {
  admin = false;
  s.os = OsFamily::windows;
  env.set("POWERSHELL_EXIT", "1");
  EXPECT_EQ(exitStatusOf([&] { ensurePrivileged(s); }), 1);
  EXPECT_TRUE(err().ends_with("✗ UAC elevation failed: exit status 1\n"));
}

TEST_F(StandIns, UpdateWithoutRootReRunsThroughSudoAndPassesItsStatusOn) {
  admin = false;
  env.set("HOME", "/home/u");
  env.set("SUDO_EXIT", "3");
  opts.commandArgs = {"--edition", "pro"};
  EXPECT_EQ(exitStatusOf([&] { ensurePrivileged(s); }), 3);
  EXPECT_EQ(argvOf("sudo"),
            (Strings{"env", "HOME=/home/u", (exeDir / "zelko-client").string(), "update", "--edition", "pro"}));
  admin = true;
  EXPECT_EQ(exitStatusOf([&] { ensurePrivileged(s); }), std::nullopt);
}

TEST(UacArguments, QuotingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"}, {"", "\"\""}, {"a b", "\"a b\""}, {"a\"b", "\"a\\\"b\""},
      {"C:\\dir\\", "C:\\dir\\"}, {"C:\\my dir\\", "\"C:\\my dir\\\\\""}, {"x\\\"y", "\"x\\\\\\\"y\""},
  };
  for (const auto& [arg, quoted] : cases) {
    EXPECT_EQ(zelko::windowsQuoteArg(arg), quoted) << arg;
    EXPECT_EQ(windowsArgv(quoted), Strings{arg});
  }
  EXPECT_EQ(platform::powershellLiteral("it's"), "'it''s'");
  EXPECT_EQ(platform::powershellLiteral("a\xE2\x80\x99" "b"), "'a\xE2\x80\x99\xE2\x80\x99" "b'");
}

}  // namespace
}  // namespace zelko::installer
