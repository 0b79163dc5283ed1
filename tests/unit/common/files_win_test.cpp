// The Windows file helpers: atomic replace through MoveFileExW, the capped reader's
// refusals, and paths that are not ASCII all the way through.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "common/paths.h"
#include "common/windows_text.h"
#include "test_support/files.h"

namespace zelko {
namespace {

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / fs::path(L"zelko-files-Zo\u00EB \u2014 test");
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string contents(const fs::path& p) const { return testing::slurp(p); }
  std::size_t entries() const {
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  fs::path dir;
};

TEST_F(WindowsFiles, AtomicReplaceCreatesAndReplacesLeavingNoTemporaryFile) {
  const auto target = dir / L"s\u00E9ance.json";
  ASSERT_TRUE(atomicReplace(target, "first", fs::perms(0600)));
  EXPECT_EQ(contents(target), "first");
  ASSERT_TRUE(atomicReplace(target, "second, longer", fs::perms(0600)));
  EXPECT_EQ(contents(target), "second, longer");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(WindowsFiles, ReplaceOverAFileHeldOpenKeepsTheOldContentAndCleansUp) {
  const auto target = dir / L"held.json";
  ASSERT_TRUE(atomicReplace(target, "old", fs::perms(0600)));
  // Another program holding the file without FILE_SHARE_DELETE blocks the rename.
  HANDLE held = ::CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto st = atomicReplace(target, "new", fs::perms(0600));
  ::CloseHandle(held);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("rename ")) << st.error().message();
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(WindowsFiles, ReadFileRefusesWhatIsNotASmallRegularFileAndNamesTheFile) {
  const auto small = dir / L"caf\u00E9.txt";
  ASSERT_TRUE(writeFile(small, "12345", fs::perms(0600)));
  auto ok = readFile(small, 5);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "12345");

  struct Case {
    fs::path path;
    std::size_t cap;
    std::string want;  // the error message
    bool notFound;
  };
  // Messages carry paths in UTF-8, like every other text of the program.
  const std::string utf8Dir = narrow(dir.wstring());
  const Case cases[] = {
      {small, 4, "read " + utf8Dir + "\\caf\u00E9.txt: larger than 4 bytes", false},
      {dir, 1024, "read " + utf8Dir + ": not a regular file", false},
      {dir / L"missing-\u00FC.txt", 1024, "open " + utf8Dir + "\\missing-\u00FC.txt: The system cannot find the file specified", true},
      {fs::path(L"NUL"), 1024, "read NUL: not a regular file", false},
  };
  for (const auto& c : cases) {
    auto got = readFile(c.path, c.cap);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().is(ErrorKind::notFound), c.notFound) << c.want;
  }
}

TEST(WindowsPaths, Utf8TextNamesTheSameFolderBothWays) {
  const std::string text = "C:\\Users\\Zo\u00EB \u2014 \u00E9t\u00E9\\AppData";
  const fs::path path = pathFromUtf8(text);
  EXPECT_EQ(path, fs::path(L"C:\\Users\\Zo\u00EB \u2014 \u00E9t\u00E9\\AppData"));
  EXPECT_EQ(path.string(), text);
  EXPECT_EQ(*userConfigDir(Env::fromMap({{"AppData", text}})), path);
  EXPECT_EQ(*homeDir(Env::fromMap({{"USERPROFILE", text}})), path);
}

TEST_F(WindowsFiles, AppendLineStartsANewLineAndCreatesFolders) {
  const auto nested = dir / L"\u00E9t\u00E9" / L"deeper";
  ASSERT_TRUE(createDirs(nested, fs::perms(0700)));
  const auto log = nested / L"log.txt";
  ASSERT_TRUE(writeFile(log, "no line feed", fs::perms(0600)));
  ASSERT_TRUE(appendLine(log, "next\n", fs::perms(0600)));
  EXPECT_EQ(contents(log), "no line feed\nnext\n");
}

}  // namespace
}  // namespace zelko
