// Finding, staging and moving node keys, and asking for a key path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "test_support/deploy_fixture.h"
#include "server/run_state.h"
#include "server/keys.h"

namespace zelko::server {
namespace {

using namespace zelko::testing;

// Bytes that a text-mode copy or a parser would change.
const std::string kKeyBytes = std::string("\x00\x01\r\n\xff key \x80", 11);

class Keys : public DeployFixture {
 protected:
  void SetUp() override {
    for (const char* var : {"ZELKO_ROOT_KEY_PATH", "ORACLE_ROOT_KEY_PATH", "ZELKO_BOOT_KEY_PATH"}) env.unset(var);
  }
  ScopedEnv env;
};

TEST_F(Keys, SearchOrderVariablesThenExecutableFolderThenWorkingDirectory) {
  fs::create_directories(dir / "folder.key");
  spit(dir / "other.bin", "o");
  env.set("ZELKO_ROOT_KEY_PATH", (dir / "folder.key").string());  // a folder: skipped
  env.set("ORACLE_ROOT_KEY_PATH", "  " + (dir / "other.bin").string() + "  ");
  spit(exeDir / "root.key", "e");
  auto found = findHostKey("root.key", {"ZELKO_ROOT_KEY_PATH", "ORACLE_ROOT_KEY_PATH"}, s);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "other.bin");

  env.unset("ORACLE_ROOT_KEY_PATH");
  EXPECT_EQ(findHostKey("root.key", {"ZELKO_ROOT_KEY_PATH", "ORACLE_ROOT_KEY_PATH"}, s), exeDir / "root.key");
  fs::remove(exeDir / "root.key");
  spit(workDir / "root.key", "w");
  EXPECT_EQ(findHostKey("root.key", {"ZELKO_ROOT_KEY_PATH"}, s), workDir / "root.key");
  fs::remove(workDir / "root.key");
  EXPECT_FALSE(findHostKey("root.key", {"ZELKO_ROOT_KEY_PATH"}, s));
}

TEST_F(Keys, StagingCopiesBytesWithPrivateModesAndLeavesTheSource) {
  spit(exeDir / "root.key", kKeyBytes);
  spit(dir / "seed", "boot" + kKeyBytes);
  env.set("ZELKO_BOOT_KEY_PATH", (dir / "seed").string());
  opts.dataDir = (dir / "data").string();
  stageBootKeys(s);
  const auto staged = dir / "data" / "config";
  EXPECT_EQ(slurp(staged / "root.key"), kKeyBytes);
  EXPECT_EQ(slurp(staged / "boot.key"), "boot" + kKeyBytes);
  EXPECT_EQ(modeOf(staged), 0700u);
  EXPECT_EQ(modeOf(staged / "root.key"), 0600u);
  EXPECT_TRUE(fs::exists(exeDir / "root.key"));
  EXPECT_EQ(run.bootKeys.stagedDir, staged.string());
  EXPECT_TRUE(run.bootKeys.rootStaged && run.bootKeys.bootStaged);
  EXPECT_EQ(out(), "· Staged root.key from " + (exeDir / "root.key").string() + "\n· Staged boot.key from " +
                       (dir / "seed").string() + "\n");
}

TEST_F(Keys, NothingToStage) {
  stageBootKeys(s);
  EXPECT_EQ(out(), "· No root.key or boot.key found — server will run without oracle/bootnode credentials\n");
  EXPECT_EQ(run.bootKeys.stagedDir, "");
}

TEST_F(Keys, StagingWithoutDataDirUsesTheHomeFolder) {
  env.set("HOME", (dir / "home").string());
  opts.dataDir = "";
  EXPECT_EQ(defaultKeysDir(s), dir / "home" / ".devarizarar" / "keys");
}

TEST_F(Keys, AKeyCopiedOverAReadableFileIsNeverSeenWithAnotherMode) {
  const auto dest = dir / "root.key";
  spit(dest, "old");
  fs::permissions(dest, fs::perms(0644));
  struct stat before {};
  ASSERT_EQ(::stat(dest.c_str(), &before), 0);
  // Large, so that the copy lasts long enough for the watcher to look many times (yet
  // under readFile's cap).
  const std::string key(15 << 20, 'k');
  spit(dir / "source.key", key);

  std::atomic<bool> started{false}, done{false};
  std::vector<std::string> wrong;  // what the watcher saw at the path besides the old file and 0600
  std::thread watcher([&] {
    while (!done) {
      struct stat st {};
      const bool found = ::stat(dest.c_str(), &st) == 0;
      started = true;
      const unsigned mode = st.st_mode & 0777;
      const bool oldFile = found && st.st_ino == before.st_ino && st.st_size == before.st_size && mode == 0644;
      if (!oldFile && (!found || mode != 0600) && wrong.size() < 5) {
        wrong.push_back(found ? fmt::format("mode {:o} at size {}", mode, st.st_size) : "missing");
      }
    }
  });
  while (!started) std::this_thread::yield();
  const auto copied = copyFile(dir / "source.key", dest, fs::perms(0600));
  done = true;
  watcher.join();
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_EQ(modeOf(dest), 0600u);
  EXPECT_EQ(slurp(dest), key);
}

TEST_F(Keys, KeyAlreadyInTheKeyFolderIsReported) {
  const auto keyDir = dir / "data" / ".key";
  fs::create_directories(keyDir);
  spit(keyDir / "enterprise.key", "x");
  spit(exeDir / "root.key", "must stay");
  ASSERT_TRUE(ensureNodeKey((dir / "data").string(), s));
  EXPECT_EQ(out(), "✓ Found enterprise.key in the key directory — node identity is set\n");
  EXPECT_TRUE(fs::exists(exeDir / "root.key"));
}

TEST_F(Keys, TheKeyNextToTheExecutableIsMovedFirst) {
  spit(exeDir / "boot.key", kKeyBytes);
  spit(workDir / "root.key", "cwd");
  const auto data = (dir / "data").string();
  ASSERT_TRUE(ensureNodeKey(data, s));
  const auto dest = dir / "data" / ".key" / "boot.key";
  EXPECT_EQ(slurp(dest), kKeyBytes);
  EXPECT_EQ(modeOf(dest), 0600u);
  EXPECT_EQ(modeOf(dir / "data" / ".key"), 0700u);
  EXPECT_FALSE(fs::exists(exeDir / "boot.key"));
  EXPECT_TRUE(fs::exists(workDir / "root.key"));
  EXPECT_EQ(out(), "✓ Found boot.key in " + exeDir.string() + " — staged to " + dest.string() +
                       " and removed the original\n");
}

TEST_F(Keys, AskedPathIsCopiedUnderItsLowerCaseName) {
  spit(dir / "Node.KEY", kKeyBytes);
  setStdin("  " + (dir / "Node.KEY").string() + "  \n");
  ASSERT_TRUE(ensureNodeKey((dir / "data").string(), s));
  const auto dest = dir / "data" / ".key" / "node.key";
  EXPECT_EQ(slurp(dest), kKeyBytes);
  EXPECT_EQ(modeOf(dest), 0600u);
  EXPECT_TRUE(fs::exists(dir / "Node.KEY"));
  const auto text = out();
  EXPECT_NE(text.find("  ⚠  No node identity key found in the data directory or installer directory.\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("  Enter the full path to your key file (or press Enter to skip): ✓ Copied Node.KEY → " +
                             dest.string() + "\n"));
}

TEST_F(Keys, PromptAnswersAndTheirErrors) {
  struct Case {
    std::string input;
    bool terminal;
    std::string error;  // empty: success; otherwise how the message begins
  };
  const auto keyDir = (dir / "data" / ".key").string();
  const Case cases[] = {
      {"\n", false, ""},
      // Without a terminal nobody could answer: the line says where a key goes.
      {"", false,
       "no node identity key was found and standard input is not a terminal to ask for one — put root.key, "
       "enterprise.key or boot.key into " + keyDir + " or next to the installer"},
      {"", true, "could not read key path: EOF"},
      {"/no/such/file", true, "could not read key path: EOF"},
      // A pipe's last line may lack its line feed: it is still the answer.
      {"/no/such/file", false, "key file not found at \"/no/such/file\""},
      {"/no/such/file\n", false, "key file not found at \"/no/such/file\": stat /no/such/file: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    interactive = c.terminal;
    setStdin(c.input);
    auto st = ensureNodeKey((dir / "data").string(), s);
    if (c.error.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().message().starts_with(c.error)) << st.error().message();
    }
  }
  EXPECT_EQ(err(), "⚠ No key provided — DEVARIZARAR will start in restricted mode\n");
}

TEST_F(Keys, PromptIsWrittenUnderQuietToo) {
  opts.quiet = true;
  setStdin("\n");
  ASSERT_TRUE(ensureNodeKey((dir / "data").string(), s));
  EXPECT_NE(out().find("Enter the full path to your key file"), std::string::npos);
}

TEST_F(Keys, StagedKeyPresence) {
  fs::create_directories(dir / "k" / "boot.key");
  EXPECT_TRUE(stagedNodeKeyPresent((dir / "k").string(), "boot.key"));
  EXPECT_FALSE(stagedNodeKeyPresent((dir / "k").string(), "root.key"));
  EXPECT_FALSE(stagedNodeKeyPresent("", "boot.key"));
}

}  // namespace
}  // namespace zelko::server
