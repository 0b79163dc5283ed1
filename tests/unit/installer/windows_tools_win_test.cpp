// The installer's Windows tools for real: the PowerShell port look-up, the UAC elevation
// command line and ending a process, through CreateProcess against the stand-in tools
// (tests/fakes/windows), and the configuration folder under a user name that is not ASCII.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/windows_text.h"
#include "installer/data_dir.h"
#include "platform/command_line.h"
#include "platform/listeners.h"
#include "test_support/windows_stand_ins.h"

namespace zelko::installer {
namespace {

using namespace std::chrono_literals;
using zelko::testing::WindowsStandIns;

class WindowsTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tools.available()) GTEST_SKIP() << "ZELKO_WINDOWS_STAND_INS does not name the stand-in tools";
  }
  WindowsStandIns tools;
};

TEST_F(WindowsTools, PortLookUpRunsTheScriptWholeAndReadsItsAnswer) {
  struct Case {
    std::string out;
    int exit;
    std::vector<int> want;
    std::string error;  // when not empty, the lookup fails with it
  };
  const Case cases[] = {
      {"4242\r\n17\r\n4242\r\n", 0, {17, 4242}, ""},
      {"", 0, {}, ""},
      {"", 1, {}, ""},         // neither cmdlet found anything
      {"  \r\n", 1, {}, ""},   // white space only is still nothing
      {"812\r\n", 1, {}, "exit status 1"},
      {"", 2, {}, "exit status 2"},
  };
  for (const auto& c : cases) {
    tools.answer(c.out, c.exit);
    auto got = platform::windowsPIDsListeningOnPort(systemProcessRunner(), Context::background(), "8090");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.out << "/" << c.exit << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.out;
    } else {
      ASSERT_FALSE(got) << c.out << "/" << c.exit;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // The multi-line script with its $ signs, braces and pipes arrives as one argument.
  const auto runs = tools.runs();
  ASSERT_EQ(runs.size(), std::size(cases));
  const std::vector<std::string> want = {"-NoProfile", "-NonInteractive", "-Command",
                                         platform::windowsListenerScript("8090")};
  EXPECT_EQ(runs[0].args, want) << runs[0].line;
}

TEST_F(WindowsTools, ElevationHandsPowerShellTheTenArguments) {
  const std::string exe = R"(C:\Program Files\Zoë's tools\zelko-client.exe)";
  const std::vector<std::string> args = {"update", "--data-dir", R"(D:\my data\)", "--name", "it's \"quoted\""};
  auto r = systemProcessRunner().run(Context::background(), makeSpec("powershell", platform::uacElevationArgs(exe, args)));
  ASSERT_TRUE(r) << r.error().message();
  const auto runs = tools.runs();
  ASSERT_EQ(runs.size(), 1u);
  const std::vector<std::string> want = {
      "-NoProfile", "-NonInteractive", "Start-Process", "-FilePath", R"('C:\Program Files\Zoë''s tools\zelko-client.exe')",
      "-ArgumentList", R"('update --data-dir "D:\my data\\" --name "it''s \"quoted\""')", "-Verb", "RunAs", "-Wait"};
  EXPECT_EQ(runs[0].args, want) << runs[0].line;
}

TEST_F(WindowsTools, ProcessKillerEndsAProcessAndNamesAMissingOne) {
  zelko::testing::setVariable("ZELKO_STAND_IN_SLEEP_MS", "60000");
  auto p = systemProcessRunner().start(makeSpec("docker", {"run"}));
  ASSERT_TRUE(p) << p.error().message();
  auto& killer = platform::systemProcessKiller();
  ASSERT_TRUE(killer.open((*p)->pid()));
  ASSERT_TRUE(killer.terminate((*p)->pid()));
  auto done = (*p)->wait(Context::withTimeout(Context::background(), 30s));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->exitCode, 1);
  EXPECT_FALSE(killer.open(-1));
}

TEST(WindowsConfigFolder, StateFileLivesUnderAppDataOfAUserThatIsNotAscii) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / fs::path(L"zelko-Zo\u00EB \u2014 config");
  fs::remove_all(base);
  fs::create_directories(base);
  zelko::testing::setVariable("AppData", narrow(base.wstring()));
  const std::string dataDir = "D:\\Donn\u00E9es\\zelko";
  savePersistedDataDir(dataDir);
  EXPECT_TRUE(fs::exists(base / L"devarizarar" / L"installer-state.json"));
  EXPECT_EQ(loadPersistedDataDir(), dataDir);
  EXPECT_EQ(stateFilePath(), base / L"devarizarar" / L"installer-state.json");
  fs::remove_all(base);
}

}  // namespace
}  // namespace zelko::installer
