#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "controller/session.h"
#include "test_support/files.h"
#include "test_support/temp_config.h"

namespace zelko::controller {
namespace {

using testing::TempConfig;

using zelko::testing::modeOf;
using zelko::testing::slurp;

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::vector<std::string> leftoverTemporaries(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    auto name = entry.path().filename().string();
    if (name.rfind(".controller-session-", 0) == 0) found.push_back(name);
  }
  return found;
}

TEST(ControllerSessionStore, SavesCompactJSONWithPrivateModesAndLoadsItBack) {
  TempConfig config;
  ASSERT_TRUE(saveControllerSession("https://gw.example.com", "tok-1", config.env()));
  EXPECT_EQ(slurp(config.sessionFile()), R"({"gateway":"https://gw.example.com","token":"tok-1"})");
  EXPECT_EQ(modeOf(config.sessionFile()), 0600u);
  EXPECT_EQ(modeOf(config.dir()), 0700u);
  EXPECT_TRUE(leftoverTemporaries(config.dir()).empty());

  auto loaded = loadControllerSession(config.env());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->gateway, "https://gw.example.com");
  EXPECT_EQ(loaded->token, "tok-1");

  // A later save replaces the earlier one.
  ASSERT_TRUE(saveControllerSession("http://127.0.0.1:9000", "tok-2", config.env()));
  loaded = loadControllerSession(config.env());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->gateway, "http://127.0.0.1:9000");
  EXPECT_EQ(loaded->token, "tok-2");
}

TEST(ControllerSessionStore, LoadReturnsStoredValuesAndIgnoresUnknownKeys) {
  TempConfig config;
  put(config.sessionFile(), R"({"extra":1,"token":" tok ","gateway":"HTTPS://gw.example.com/"})");
  auto loaded = loadControllerSession(config.env());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->gateway, "HTTPS://gw.example.com/");
  EXPECT_EQ(loaded->token, " tok ");
}

TEST(ControllerSessionStore, LoadErrors) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::string wantPrefix;
  };
  const std::string invalid = "stored Controller session is invalid; scan a new QR code";
  const Case cases[] = {
      {"missing", std::nullopt, "no Controller session; scan the QR code in ZELKO Client"},
      {"undecodable", std::string("{\"gateway\":\"https://gw\",\"token\":\"secret-tok"), "decode Controller session: "},
      {"trailing garbage", std::string("{} x"), "decode Controller session: "},
      {"not an object", std::string("[1,2]"), "decode Controller session: "},
      {"token of wrong type", std::string(R"({"gateway":"https://gw","token":5})"), "decode Controller session: "},
      {"blank token", std::string(R"({"gateway":"https://gw.example.com","token":"   "})"), invalid},
      {"no token", std::string(R"({"gateway":"https://gw.example.com"})"), invalid},
      {"untrusted gateway", std::string(R"({"gateway":"http://gw.example.com","token":"secret-tok"})"), invalid},
      {"upper-case localhost", std::string(R"({"gateway":"http://LOCALHOST:8080","token":"secret-tok"})"), invalid},
      {"no gateway", std::string(R"({"token":"secret-tok"})"), invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfig config;
    if (c.file) put(config.sessionFile(), *c.file);
    auto loaded = loadControllerSession(config.env());
    ASSERT_FALSE(loaded);
    const auto& message = loaded.error().message();
    EXPECT_EQ(message.substr(0, c.wantPrefix.size()), c.wantPrefix) << message;
    if (c.wantPrefix.back() != ' ') {
      EXPECT_EQ(message, c.wantPrefix);
    }
    EXPECT_EQ(message.find("secret-tok"), std::string::npos) << message;
  }
}

TEST(ControllerSessionStore, LoadReportsMissingFileAsNotFoundAndOtherReadFailuresWrapped) {
  TempConfig config;
  auto missing = loadControllerSession(config.env());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::notFound));

  fs::create_directories(config.sessionFile());  // a folder where the file should be
  auto unreadable = loadControllerSession(config.env());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message().rfind("read Controller session: ", 0), 0u) << unreadable.error().message();

  auto noConfig = loadControllerSession(Env::fromMap({}));
  ASSERT_FALSE(noConfig);
  EXPECT_EQ(noConfig.error().message().rfind("resolve client configuration directory: ", 0), 0u);
}

TEST(ControllerSessionStore, RefusedSavesLeaveTheOldSessionUntouched) {
  struct Case {
    const char* gateway;
    const char* token;
    const char* want;
  };
  const Case cases[] = {
      {"https://gw.example.com", "", "Controller session token is empty"},
      {"https://gw.example.com", " \t\n", "Controller session token is empty"},
      {"http://gw.example.com", "tok", "Controller connection requires HTTPS (HTTP is allowed only for loopback development)"},
      {"gw.example.com", "tok", "Controller gateway URL is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gateway) + " / " + c.token);
    TempConfig config;
    ASSERT_TRUE(saveControllerSession("https://old.example.com", "old-token", config.env()));
    const auto before = slurp(config.sessionFile());
    auto saved = saveControllerSession(c.gateway, c.token, config.env());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), c.want);
    EXPECT_EQ(slurp(config.sessionFile()), before);
    EXPECT_TRUE(leftoverTemporaries(config.dir()).empty());
  }
}

TEST(ControllerSessionStore, SaveFailsWhenTheConfigurationFolderCannotBeMade) {
  TempConfig config;
  put(config.root() / "not-a-dir", "x");
  auto env = Env::fromMap({{"XDG_CONFIG_HOME", (config.root() / "not-a-dir").string()}});
  auto saved = saveControllerSession("https://gw.example.com", "tok", env);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message().rfind("create client configuration directory: ", 0), 0u)
      << saved.error().message();
}

TEST(ControllerSessionStore, FailedRenameRemovesTheTemporaryFile) {
  TempConfig config;
  // A non-empty folder in the session file's place cannot be replaced by a rename.
  put(config.sessionFile() / "keep", "old");
  auto saved = saveControllerSession("https://gw.example.com", "secret-tok", config.env());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message().rfind("save Controller session: ", 0), 0u) << saved.error().message();
  EXPECT_EQ(saved.error().message().find("secret-tok"), std::string::npos);
  EXPECT_EQ(slurp(config.sessionFile() / "keep"), "old");
  EXPECT_TRUE(leftoverTemporaries(config.dir()).empty());
}

// Runs in a death-test child: a file-size limit below the record's size makes the
// write fail. Exits 0 when the save failed as it should.
void saveUnderFileSizeLimit(const Env& env) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 16;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto saved = saveControllerSession("https://new.example.com", "a-much-longer-new-token", env);
  std::_Exit(saved ? 10 : 0);
}

TEST(ControllerSessionStoreDeathTest, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempConfig config;
  ASSERT_TRUE(saveControllerSession("https://old.example.com", "old-token", config.env()));
  const auto before = slurp(config.sessionFile());
  // In a child process, a file-size limit below the record's size makes the write fail.
  EXPECT_EXIT(saveUnderFileSizeLimit(config.env()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(slurp(config.sessionFile()), before);
  EXPECT_TRUE(leftoverTemporaries(config.dir()).empty());
}

TEST(ControllerSessionStore, ConcurrentReadersNeverSeeATornFile) {
  TempConfig config;
  ASSERT_TRUE(saveControllerSession("https://gw.example.com", "token-0", config.env()));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto loaded = loadControllerSession(config.env());
        if (!loaded || loaded->gateway != "https://gw.example.com" || loaded->token.rfind("token-", 0) != 0) {
          ++failures;
        }
        ++reads;
      }
    });
  }
  for (int i = 1; i <= 300; ++i) {
    // Tokens of varying length, so a mixture of two files would not decode.
    ASSERT_TRUE(saveControllerSession("https://gw.example.com", "token-" + std::string(i % 50, 'x'), config.env()));
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(leftoverTemporaries(config.dir()).empty());
}

}  // namespace
}  // namespace zelko::controller
