// The configuration file on POSIX systems: saved owner-only and atomically, and only a
// regular file of sane size is read (a link or a FIFO is refused at once).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "test_support/temp_dir.h"

namespace zelko::proxy {
namespace {

TEST(ConfigFile, SavesAtomicallyWithOwnerOnlyModeAndLoadsBack) {
  testing::TempDir dir;
  const auto path = dir / "config.yaml";
  std::ofstream(path) << "old: content\n";
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(saveConfigFile(path, everythingSet()));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = loadConfigFile(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, everythingSet());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

TEST(ConfigFile, RefusesWhatIsNotARegularFileOfSaneSize) {
  testing::TempDir dir;
  EXPECT_TRUE(loadConfigFile(dir / "missing.yaml").error().is(ErrorKind::notFound));
  EXPECT_FALSE(loadConfigFile(dir.path()));
  std::ofstream(dir / "real.yaml") << "port: 1\n";
  std::filesystem::create_symlink(dir / "real.yaml", dir / "link.yaml");
  EXPECT_FALSE(loadConfigFile(dir / "link.yaml"));
  // A FIFO with no writer is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo((dir / "fifo.yaml").c_str(), 0600), 0);
  EXPECT_FALSE(loadConfigFile(dir / "fifo.yaml"));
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

}  // namespace
}  // namespace zelko::proxy
