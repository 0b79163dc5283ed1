#include <gtest/gtest.h>

#include "common/paths.h"
#include "installer/data_dir.h"
#include "test_support/temp_dir.h"

namespace zelko::installer {
namespace {

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(home.empty()); }
  Env env(std::map<std::string, std::string, std::less<>> extra = {}) const {
    extra.emplace("HOME", home.string());
    return Env::fromMap(extra);
  }
  zelko::testing::TempDir dir{"zelko-datadir"};
  std::filesystem::path home = dir.path();
};

TEST_F(DataDir, DefaultsBySystemAndPrivilege) {
  EXPECT_EQ(defaultDataDir(env(), OsFamily::linux, true), "/var/lib/devarizarar");
#if !defined(_WIN32)
  // Paths are joined and judged absolute by the running system's rules, so the Linux
  // folders under HOME and XDG_DATA_HOME come out as they do on Linux only there.
  EXPECT_EQ(defaultDataDir(env(), OsFamily::linux, false), (home / ".local/share/devarizarar").string());
  EXPECT_EQ(defaultDataDir(env({{"XDG_DATA_HOME", "/xdg"}}), OsFamily::linux, false), "/xdg/devarizarar");
#endif
  EXPECT_EQ(defaultDataDir(Env::fromMap({{"LOCALAPPDATA", R"(C:\L)"}}), OsFamily::windows),
            R"(C:\L\devarizarar)");
  EXPECT_EQ(defaultDataDir(Env::fromMap({{"USERPROFILE", R"(C:\U)"}}), OsFamily::windows),
            R"(C:\U\AppData\Local\devarizarar)");
  EXPECT_EQ(defaultDataDir(Env::fromMap({}), OsFamily::windows), R"(AppData\Local\devarizarar)");
}

TEST_F(DataDir, TheStateFileWinsAndSurvivesRoundTrips) {
  EXPECT_EQ(stateFilePath(env(), OsFamily::linux), home / ".config/devarizarar/installer-state.json");
  savePersistedDataDir("/srv/node", env(), OsFamily::linux);
  EXPECT_EQ(*readFile(stateFilePath(env(), OsFamily::linux)), "{\n  \"dataDir\": \"/srv/node\"\n}");
  EXPECT_EQ(loadPersistedDataDir(env(), OsFamily::linux), "/srv/node");
  EXPECT_EQ(defaultDataDir(env(), OsFamily::linux, true), "/srv/node");
  savePersistedDataDir("", env(), OsFamily::linux);  // ignored
  EXPECT_EQ(loadPersistedDataDir(env(), OsFamily::linux), "/srv/node");
}

TEST_F(DataDir, UnusableStateFilesAreIgnoredSilently) {
  const auto path = stateFilePath(env(), OsFamily::linux);
  ASSERT_TRUE(createDirs(path.parent_path(), std::filesystem::perms(0755)));
  const char* contents[] = {"not json", "[]", R"({"dataDir": 5})", R"({"other": "x"})", ""};
  for (const char* c : contents) {
    ASSERT_TRUE(writeFile(path, c, std::filesystem::perms(0644)));
    EXPECT_EQ(loadPersistedDataDir(env(), OsFamily::linux), "") << c;
  }
  ASSERT_TRUE(writeFile(path, R"({"dataDir": "  /padded  "})", std::filesystem::perms(0644)));
  EXPECT_EQ(loadPersistedDataDir(env(), OsFamily::linux), "/padded");
  EXPECT_EQ(loadPersistedDataDir(Env::fromMap({}), OsFamily::linux), "");
}

}  // namespace
}  // namespace zelko::installer
