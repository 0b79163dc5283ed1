// A failed install takes back its folders and its state file, and keeps a folder that
// holds a file (a key that was moved there must never be deleted).
#include <gtest/gtest.h>

#include "common/paths.h"
#include "installer/data_dir.h"
#include "installer/install_undo.h"
#include "server/options.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace zelko::installer {
namespace {

namespace fs = std::filesystem;
using zelko::testing::slurp;
using zelko::testing::spit;

class Undo : public ::testing::Test {
 protected:
  zelko::testing::TempDir dir{"zelko-undo"};
  fs::path data = dir.path() / "new" / "data";
  fs::path state = dir.path() / "config" / "devarizarar" / "installer-state.json";
};

TEST_F(Undo, RemovesWhatTheInstallCreated) {
  auto undo = InstallUndo::before(data, state);
  fs::create_directories(data / ".key");
  fs::create_directories(state.parent_path());
  spit(state, "{}");
  EXPECT_TRUE(undo.undo().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
  EXPECT_FALSE(fs::exists(dir.path() / "config"));
}

TEST_F(Undo, KeepsAFolderHoldingAKeyAndAnEarlierStateFile) {
  fs::create_directories(state.parent_path());
  spit(state, R"({"dataDir": "/old"})");
  auto undo = InstallUndo::before(data, state);
  fs::create_directories(data / ".key");
  fs::create_directories(data / "config");
  spit(data / ".key" / "root.key", "key");
  spit(state, R"({"dataDir": ")" + data.string() + "\"}");
  const auto kept = undo.undo();
  ASSERT_EQ(kept.size(), 1u);  // one line, for the deepest folder that had to stay
  EXPECT_EQ(kept[0], "Kept " + data.string() + ": it holds " + (data / ".key" / "root.key").string());
  EXPECT_EQ(slurp(data / ".key" / "root.key"), "key");
  EXPECT_EQ(slurp(state), R"({"dataDir": "/old"})");
}

TEST_F(Undo, AnExistingDataFolderIsNeverTouched) {
  fs::create_directories(data);
  auto undo = InstallUndo::before(data, state);
  fs::create_directories(data / ".key");
  EXPECT_TRUE(undo.undo().empty());
  EXPECT_TRUE(fs::exists(data / ".key"));
}

TEST(RecordedPort, UsedUnlessTheCommandLineGivesOne) {
  InstallerState st;
  st.port = "18090";
  server::Options o;
  EXPECT_TRUE(adoptRecordedPort(o, st));
  EXPECT_EQ(o.port, "18090");
  server::Options given;
  given.port = "9000";
  given.portGiven = true;
  EXPECT_FALSE(adoptRecordedPort(given, st));
  EXPECT_EQ(given.port, "9000");
  server::Options none;
  EXPECT_FALSE(adoptRecordedPort(none, InstallerState{}));
  EXPECT_EQ(none.port, "8090");
}

}  // namespace
}  // namespace zelko::installer
