// The model bridge's folder, management key, random text and port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>

#include "bridge/model_bridge_files.h"
#include "common/paths.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace zelko::bridge {
namespace {

using zelko::testing::modeOf;
using zelko::testing::slurp;
using zelko::testing::TempDir;

// A source that hands out the given bytes, then fails.
RandomSource scripted(std::vector<unsigned char> bytes) {
  auto left = std::make_shared<std::deque<unsigned char>>(bytes.begin(), bytes.end());
  return [left](std::span<unsigned char> out) -> Status {
    for (auto& b : out) {
      if (left->empty()) return fail("source ran dry");
      b = left->front();
      left->pop_front();
    }
    return {};
  };
}

bool allAlnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

TEST(RandomAlnum, MapsBytesEvenlyAndSkipsTheTopEight) {
  // 62 wraps to "A"; 247 is the last byte used (247 mod 62 = 61); 248 and 255 are drawn
  // again.
  auto text = randomAlnum(6, scripted({0, 25, 26, 61, 62, 248, 255, 247}));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "AZa9A9");
  EXPECT_EQ(randomAlnum(0, scripted({}))->size(), 0u);

  auto real = randomAlnum(2000);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->size(), 2000u);
  EXPECT_TRUE(allAlnum(*real));
}

TEST(RandomAlnum, AFailingSourceEndsIt) {
  auto text = randomAlnum(4, scripted({1, 2, 250}));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "generate random key material: source ran dry");
}

TEST(ModelBridgeConfigDir, IsCreatedPrivateUnderTheClientFolder) {
  TempDir tmp;
  auto env = Env::fromMap({{"XDG_CONFIG_HOME", tmp.path().string()}, {"HOME", "/nonexistent"}});
  auto dir = modelBridgeConfigDir(env);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, tmp.path() / "zelko-client" / "model-bridge");
  EXPECT_EQ(modeOf(*dir), 0700u);
  // A second call finds it in place.
  EXPECT_TRUE(modelBridgeConfigDir(env));

  auto unset = modelBridgeConfigDir(Env::fromMap({}));
  ASSERT_FALSE(unset);
  EXPECT_TRUE(unset.error().message().starts_with("resolve client configuration directory: ")) << unset.error().message();

  std::ofstream(tmp / "file") << "x";
  auto blocked = modelBridgeConfigDir(Env::fromMap({{"XDG_CONFIG_HOME", (tmp / "file").string()}}));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("create model bridge directory: ")) << blocked.error().message();
}

TEST(EnsureCPAManagementKey, IsMadeOnceAndReadBackUnchanged) {
  TempDir tmp;
  auto key = ensureCPAManagementKey(tmp.path());
  ASSERT_TRUE(key) << key.error().message();
  ASSERT_EQ(key->size(), 36u);
  EXPECT_TRUE(key->starts_with("cpa_"));
  EXPECT_TRUE(allAlnum(key->substr(4)));
  const auto file = tmp / "cpa-management-key";
  EXPECT_EQ(slurp(file), *key);
  EXPECT_EQ(modeOf(file), 0600u);

  EXPECT_EQ(ensureCPAManagementKey(tmp.path(), scripted({})).value(), *key);

  // Edited by hand: the line end and blanks are part of the key.
  std::ofstream(file, std::ios::trunc) << " cpa_hand\n";
  EXPECT_EQ(ensureCPAManagementKey(tmp.path()).value(), " cpa_hand\n");
}

TEST(EnsureCPAManagementKey, Failures) {
  TempDir tmp;
  auto missingDir = ensureCPAManagementKey(tmp / "missing");
  ASSERT_FALSE(missingDir);
  EXPECT_TRUE(missingDir.error().message().starts_with("write CPA management key: ")) << missingDir.error().message();

  fs::create_directory(tmp / "cpa-management-key");
  auto notAFile = ensureCPAManagementKey(tmp.path());
  ASSERT_FALSE(notAFile);
  EXPECT_TRUE(notAFile.error().message().starts_with("read CPA management key: ")) << notAFile.error().message();

  TempDir fresh;
  auto dry = ensureCPAManagementKey(fresh.path(), scripted({1, 2}));
  ASSERT_FALSE(dry);
  EXPECT_EQ(dry.error().message(), "generate random key material: source ran dry");
  EXPECT_FALSE(fs::exists(fresh / "cpa-management-key"));
}

TEST(ReserveLoopbackPort, GivesAPortThatCanBeBound) {
  auto port = reserveLoopbackPort();
  ASSERT_TRUE(port) << port.error().message();
  EXPECT_GT(*port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(*port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

}  // namespace
}  // namespace zelko::bridge
