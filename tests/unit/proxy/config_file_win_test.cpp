// The configuration file on Windows: saved atomically (no temporary file left beside it)
// and only a regular file of sane size is read: a folder, a device and a link are refused.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "test_support/temp_dir.h"

namespace zelko::proxy {
namespace {

TEST(ConfigFile, SavesAtomicallyOverAnOldFileAndLoadsBack) {
  testing::TempDir dir;
  const auto path = dir / "config.yaml";
  std::ofstream(path) << "old: content\n";
  ASSERT_TRUE(saveConfigFile(path, everythingSet()));
  auto back = loadConfigFile(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, everythingSet());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

TEST(ConfigFile, RefusesWhatIsNotARegularFileOfSaneSize) {
  testing::TempDir dir;
  EXPECT_TRUE(loadConfigFile(dir / "missing.yaml").error().is(ErrorKind::notFound));
  EXPECT_FALSE(loadConfigFile(dir.path()));
  // The console's and the null device: reading one could wait for ever.
  EXPECT_FALSE(loadConfigFile("NUL"));
  {
    std::ofstream big(dir / "big.yaml");
    big << "a: \"" << std::string(5u << 20, 'x') << "\"\n";
  }
  EXPECT_FALSE(loadConfigFile(dir / "big.yaml"));
  std::ofstream(dir / "bad.yaml") << "port: [\n";
  auto bad = loadConfigFile(dir / "bad.yaml");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::parse));
}

TEST(ConfigFile, DoesNotFollowASymbolicLink) {
  testing::TempDir dir;
  std::ofstream(dir / "real.yaml") << "port: 1\n";
  ASSERT_TRUE(loadConfigFile(dir / "real.yaml"));
  std::error_code ec;
  std::filesystem::create_symlink(dir / "real.yaml", dir / "link.yaml", ec);
  if (ec) GTEST_SKIP() << "no symbolic link could be made here: " << ec.message();
  EXPECT_FALSE(loadConfigFile(dir / "link.yaml"));
}

}  // namespace
}  // namespace zelko::proxy
