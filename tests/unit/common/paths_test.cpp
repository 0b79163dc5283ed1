#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/paths.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace zelko {
namespace {

using zelko::testing::modeOf;

class TempDir : public ::testing::Test {
 protected:
  std::size_t entries() const {
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  zelko::testing::TempDir tmp_{"zelko-paths"};
  fs::path dir = tmp_.path();
};

TEST(UserDirs, ConfigAndHomeFollowEachSystemsVariables) {
  struct Case {
    OsFamily os;
    std::map<std::string, std::string, std::less<>> vars;
    std::string want;  // empty: an error
  };
  const Case cases[] = {
      {OsFamily::linux, {{"HOME", "/home/u"}}, "/home/u/.config"},
      {OsFamily::linux, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}}, "/cfg"},
      {OsFamily::linux, {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}}, ""},
      {OsFamily::linux, {}, ""},
      {OsFamily::macos, {{"HOME", "/Users/u"}}, "/Users/u/Library/Application Support"},
      {OsFamily::windows, {{"AppData", R"(C:\Users\u\AppData\Roaming)"}}, R"(C:\Users\u\AppData\Roaming)"},
      {OsFamily::windows, {{"HOME", "/home/u"}}, ""},
  };
  for (const auto& c : cases) {
    auto got = userConfigDir(Env::fromMap(c.vars), c.os);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.want;
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->string(), c.want);
    }
  }
  EXPECT_EQ(homeDir(Env::fromMap({{"USERPROFILE", R"(C:\Users\u)"}}), OsFamily::windows)->string(), R"(C:\Users\u)");
  EXPECT_EQ(homeDir(Env::fromMap({{"HOME", "/root"}}), OsFamily::linux)->string(), "/root");
  EXPECT_FALSE(homeDir(Env::fromMap({}), OsFamily::linux));
}

TEST(UserDirs, ExecutablePathIsAbsoluteAndResolved) {
  auto exe = executablePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "common_tests");
  EXPECT_FALSE(fs::is_symlink(*exe));
}

TEST_F(TempDir, WritesFilesAndFoldersWithTheirModes) {
  ::umask(022);
  ASSERT_TRUE(createDirs(dir / "a" / "b", fs::perms(0700)));
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_EQ(modeOf(dir / "a" / "b"), 0700u);
  ASSERT_TRUE(createDirs(dir / "a" / "b", fs::perms(0700)));  // existing: fine
  ASSERT_TRUE(writeFile(dir / "a" / "f", "data", fs::perms(0600)));
  EXPECT_EQ(modeOf(dir / "a" / "f"), 0600u);
  EXPECT_EQ(*readFile(dir / "a" / "f"), "data");
  ASSERT_TRUE(writeFile(dir / "a" / "f", "x", fs::perms(0644)));
  EXPECT_EQ(*readFile(dir / "a" / "f"), "x");
  EXPECT_FALSE(createDirs(dir / "a" / "f" / "c", fs::perms(0700)));
  auto missing = readFile(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::notFound));
}

TEST_F(TempDir, AtomicReplaceSetsTheExactModeAndLeavesNoTemporaryFile) {
  ::umask(077);
  const auto target = dir / "state.json";
  ASSERT_TRUE(atomicReplace(target, "one", fs::perms(0644), ".state-"));
  EXPECT_EQ(modeOf(target), 0644u);
  ASSERT_TRUE(atomicReplace(target, "two", fs::perms(0600), ".state-"));
  EXPECT_EQ(*readFile(target), "two");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(entries(), 1u);
  ::umask(022);
}

TEST_F(TempDir, FailedAtomicReplaceKeepsTheOldContentAndCleansUp) {
  // A directory in the way makes the final rename fail after the temporary file exists.
  const auto target = dir / "blocked";
  fs::create_directory(target);
  ASSERT_TRUE(writeFile(target / "keep", "old", fs::perms(0600)));
  auto st = atomicReplace(target, "new", fs::perms(0600), ".blocked-");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("rename"), std::string::npos);
  EXPECT_EQ(*readFile(target / "keep"), "old");
  EXPECT_EQ(entries(), 1u);
  // A missing folder fails before anything is written.
  EXPECT_FALSE(atomicReplace(dir / "no" / "file", "x", fs::perms(0600)));
}

TEST_F(TempDir, ReadersNeverSeeATornFileDuringReplaces) {
  const auto target = dir / "session.json";
  const std::string a(100000, 'a'), b(150000, 'b');
  ASSERT_TRUE(atomicReplace(target, a, fs::perms(0600)));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto got = readFile(target);
      if (!got || (*got != a && *got != b)) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(atomicReplace(target, i % 2 ? a : b, fs::perms(0600)));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// Someone else can put anything where we expect a small file of ours: each of these
// must come back as an error at once, without waiting for a writer or filling memory.
TEST_F(TempDir, ReadFileRefusesWhatIsNotASmallRegularFile) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  ASSERT_TRUE(writeFile(dir / "exact", std::string(64, 'x'), fs::perms(0600)));
  ASSERT_TRUE(writeFile(dir / "over", std::string(65, 'x'), fs::perms(0600)));
  // Sparse: its size says 100 MB without using the disk.
  ASSERT_TRUE(writeFile(dir / "huge", "", fs::perms(0600)));
  fs::resize_file(dir / "huge", 100'000'000);

  struct Case {
    const char* name;
    std::size_t cap;
    const char* error;  // nullptr: read whole
  };
  const Case cases[] = {
      {"fifo", 64, "not a regular file"},
      {"zero", 64, "not a regular file"},
      {"folder", 64, "not a regular file"},
      {"exact", 64, nullptr},
      {"over", 64, "larger than 64 bytes"},
      {"huge", kSmallFileCap, "larger than 1048576 bytes"},
      {"huge", kDefaultFileCap, "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    auto got = readFile(dir / c.name, c.cap);
    if (!c.error) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->size(), c.cap) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), "read " + (dir / c.name).string() + ": " + c.error) << c.name;
  }
}

}  // namespace
}  // namespace zelko
