// The install directory, the admin key, the marker and the names the cleanup uses.
#include <gtest/gtest.h>
#include <regex.h>
#include <stdlib.h>
#include <time.h>

#include "cpamp/cpamp.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace zelko::cpamp {
namespace {

using zelko::testing::modeOf;
using zelko::testing::slurp;
using zelko::testing::TempDir;

TEST(CpampInstallDir, IsMadeInsideTheClientConfigurationDirectory) {
  TempDir home;
  const auto env = Env::fromMap({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "cfg").string()}});
  auto dir = cpampInstallDir(env);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, home / "cfg" / "zelko-client" / "cpamp");
  EXPECT_EQ(modeOf(*dir), 0700u);

  // A file where the folder belongs.
  fs::remove_all(home / "cfg");
  fs::create_directories(home / "cfg" / "zelko-client");
  std::ofstream(home / "cfg" / "zelko-client" / "cpamp") << "x";
  auto blocked = cpampInstallDir(env);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("create CPAMP install directory: ")) << blocked.error().message();

  auto nowhere = cpampInstallDir(Env::fromMap({}));
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().message().starts_with("resolve client configuration directory: "))
      << nowhere.error().message();
}

TEST(CpampAdminKey, IsMadeOnceThenReadAsStored) {
  TempDir dir;
  int calls = 0;
  const AlnumSource source = [&](std::size_t n) -> Result<std::string> {
    ++calls;
    return std::string(n, 'a');
  };
  auto key = ensureCPAMPAdminKey(dir.path(), source);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*key, "cpamp_" + std::string(32, 'a'));
  const auto path = dir / "secrets" / "cpamp-admin-key";
  EXPECT_EQ(slurp(path), *key) << "no line end";
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir / "secrets"), 0700u);

  // Whoever wrote it, the stored text is the key, line end and all.
  std::ofstream(path, std::ios::trunc) << "hand-made key\n";
  EXPECT_EQ(ensureCPAMPAdminKey(dir.path(), source).value(), "hand-made key\n");
  EXPECT_EQ(calls, 1);
}

TEST(CpampAdminKey, FailuresSayWhatFailed) {
  TempDir dir;
  const AlnumSource failing = [](std::size_t) -> Result<std::string> {
    return fail("generate random key material: no entropy");
  };
  auto noRandom = ensureCPAMPAdminKey(dir.path(), failing);
  ASSERT_FALSE(noRandom);
  EXPECT_EQ(noRandom.error().message(), "generate random key material: no entropy");
  EXPECT_FALSE(fs::exists(dir / "secrets" / "cpamp-admin-key"));

  const AlnumSource fine = [](std::size_t n) -> Result<std::string> { return std::string(n, 'b'); };
  fs::create_directories(dir / "secrets" / "cpamp-admin-key");  // a folder where the key belongs
  auto unreadable = ensureCPAMPAdminKey(dir.path(), fine);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message().starts_with("read CPAMP admin key: ")) << unreadable.error().message();

  TempDir other;
  std::ofstream(other / "secrets") << "a file where the folder belongs";
  auto noFolder = ensureCPAMPAdminKey(other.path(), fine);
  ASSERT_FALSE(noFolder);
  EXPECT_TRUE(noFolder.error().message().starts_with("read CPAMP admin key: ") ||
              noFolder.error().message().starts_with("create CPAMP secrets directory: "))
      << noFolder.error().message();
}

TEST(CpampInstalled, AnyKindOfMarkerCounts) {
  TempDir dir;
  EXPECT_FALSE(cpampInstalled(dir.path()));
  fs::create_symlink(dir / "nowhere", dir / ".zelko-installed");
  EXPECT_TRUE(cpampInstalled(dir.path())) << "even a dangling link";
  fs::remove(dir / ".zelko-installed");
  fs::create_directory(dir / ".zelko-installed");
  EXPECT_TRUE(cpampInstalled(dir.path()));
  EXPECT_FALSE(cpampInstalled(dir / "missing"));
}

TEST(CpampPidFile, OnlyAPositiveDecimalNumberNamesAProcess) {
  struct Case {
    const char* content;
    std::optional<int> pid;
  };
  for (const Case& c : std::vector<Case>{{" 4242 \n", 4242},
                                         {"4242", 4242},
                                         {"\t17\r\n", 17},
                                         {"0", std::nullopt},
                                         {"-5", std::nullopt},
                                         {"word", std::nullopt},
                                         {"42 43", std::nullopt},
                                         {"42abc", std::nullopt},
                                         {"", std::nullopt},
                                         {"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(parsePidFile(c.content), c.pid) << '"' << c.content << '"';
  }
}

// The pattern as pkill reads it: a POSIX extended regular expression.
bool patternMatches(const std::string& pattern, const std::string& commandLine) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool match = regexec(&re, commandLine.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return match;
}

TEST(CpampPattern, MatchesTheToolsCommandLinesBelowTheQuotedDirectory) {
  const fs::path dir = "/home/u+1/.config/zelko-client (x)/cp.amp";
  const auto pattern = cpampProcessPattern(dir);
  EXPECT_EQ(pattern, R"(^/home/u\+1/\.config/zelko-client \(x\)/cp\.amp/runtime/.*/cpa-manager-plus( |$))");
  EXPECT_EQ(cpampProcessPattern("/a/cpamp/"), cpampProcessPattern("/a/cpamp")) << "a trailing separator is dropped";
  struct Case {
    std::string commandLine;
    bool match;
  };
  const std::string d = dir.string();
  for (const Case& c : std::vector<Case>{
           {d + "/runtime/v1/cpa-manager-plus", true},
           {d + "/runtime/v1/bin/cpa-manager-plus --port 18317", true},
           {d + "/runtime/cpa-manager-plus", false},
           {d + "/runtime/v1/cpa-manager-plus-old", false},
           {"/home/u+1/.config/zelko-client (x)/cpXamp/runtime/v1/cpa-manager-plus", false},
           {"/usr/bin/node " + d + "/runtime/v1/cpa-manager-plus", false},
       }) {
    EXPECT_EQ(patternMatches(pattern, c.commandLine), c.match) << c.commandLine;
  }
  EXPECT_EQ(quoteRegexMeta(R"(a.b*c+d?e(f)g|h[i]j{k}l^m$n\o)"), R"(a\.b\*c\+d\?e\(f\)g\|h\[i\]j\{k\}l\^m\$n\\o)");
}

TEST(CpampMarkerTime, IsRfc3339WithTheLocalOffset) {
  // 2025-01-31T13:05:09Z
  const auto when = std::chrono::system_clock::from_time_t(1738328709);
  struct Case {
    const char* tz;
    const char* text;
  };
  const char* saved = ::getenv("TZ");
  const std::string before = saved ? saved : "";
  for (const Case& c : std::vector<Case>{{"UTC0", "2025-01-31T13:05:09Z"},
                                         {"CET-1CEST,M3.5.0,M10.5.0/3", "2025-01-31T14:05:09+01:00"},
                                         {"<-0330>3:30", "2025-01-31T09:35:09-03:30"}}) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(rfc3339Local(when), c.text) << c.tz;
  }
  if (saved) ::setenv("TZ", before.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(CpampInstalledTool, IsARegularExecutableBelowARuntimeFolder) {
  TempDir dir;
  EXPECT_FALSE(findInstalledTool(dir.path()));
  fs::create_directories(dir / "runtime" / "v1");
  auto place = [&](const fs::path& path, bool executable) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  };
  place(dir / "runtime" / "cpa-manager-plus", true);  // the pattern needs a folder in between
  place(dir / "runtime" / "v1" / "cpa-manager-plus", false);
  EXPECT_FALSE(findInstalledTool(dir.path()));
  fs::create_directories(dir / "runtime" / "v0" / "cpa-manager-plus");  // a folder of that name
  EXPECT_FALSE(findInstalledTool(dir.path()));
  place(dir / "runtime" / "v2" / "bin" / "cpa-manager-plus", true);
  EXPECT_EQ(findInstalledTool(dir.path()), dir / "runtime" / "v2" / "bin" / "cpa-manager-plus");
  fs::permissions(dir / "runtime" / "v1" / "cpa-manager-plus", fs::perms::owner_all);
  EXPECT_EQ(findInstalledTool(dir.path()), dir / "runtime" / "v1" / "cpa-manager-plus") << "first in path order";
}

TEST(CpampProcessRecord, KillProcessGroupNeedsAProcess) {
  auto none = killProcessGroup(0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid process id 0");
  // The largest pid Linux hands out is below 2^22.
  auto missing = killProcessGroup(1 << 22);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::notFound)) << missing.error().message();
}

}  // namespace
}  // namespace zelko::cpamp
