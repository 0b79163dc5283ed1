#include "test_support/temp_dir.h"
#include "cloud/known_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/paths.h"
#include "common/process.h"

namespace zelko::cloud {
namespace {

namespace fs = std::filesystem;

using zelko::testing::TempDir;

// A fresh ed25519 key from ssh-keygen, with ssh-keygen's own SHA-256 fingerprint.
struct GeneratedKey {
  HostKey key;
  std::string fingerprint;
};

// ssh-keygen with the given arguments; true on exit 0.
Result<ProcessResult> keygen(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = "ssh-keygen";
  spec.args = std::move(args);
  return runChecked(systemProcessRunner(), Context::background(), spec);
}

GeneratedKey generateKey(const fs::path& dir, const std::string& name) {
  const auto file = dir / name;
  auto made = keygen({"-q", "-t", "ed25519", "-N", "", "-f", file.string()});
  EXPECT_TRUE(made.has_value());
  auto pub = readFile(file.string() + ".pub");
  std::istringstream words(pub.value_or(""));
  GeneratedKey out;
  words >> out.key.type >> out.key.base64;
  auto listed = keygen({"-l", "-E", "sha256", "-f", file.string() + ".pub"});
  std::istringstream fields(listed ? listed->out : "");
  std::string bits;
  fields >> bits >> out.fingerprint;
  return out;
}

TEST(KnownHostPattern, NormalisesLikeOpenSSH) {
  const struct {
    std::string dialed, pattern;
  } cases[] = {
      {"example.com:22", "example.com"},
      {"example.com:2222", "[example.com]:2222"},
      {"10.0.0.5:22", "10.0.0.5"},
      {"[::1]:22", "::1"},
      {"[::1]:2222", "[::1]:2222"},
      {"[fe80::1%eth0]:22", "fe80::1%eth0"},
  };
  for (const auto& c : cases) EXPECT_EQ(knownHostPattern(c.dialed), c.pattern) << c.dialed;
}

TEST(KnownHostsPath, FollowsTheHomeDirectory) {
  EXPECT_EQ(knownHostsPath(Env::fromMap({{"HOME", "/home/op"}}), OsFamily::linux), "/home/op/.ssh/known_hosts");
  EXPECT_EQ(knownHostsPath(Env::fromMap({{"USERPROFILE", "C:\\Users\\op"}}), OsFamily::windows),
            "C:\\Users\\op/.ssh/known_hosts");
  EXPECT_EQ(knownHostsPath(Env::fromMap({}), OsFamily::linux), "");
  EXPECT_EQ(knownHostsPath(Env::fromMap({{"HOME", ""}}), OsFamily::linux), "");
}

TEST(HostKeyFingerprint, MatchesSshKeygen) {
  TempDir dir;
  const auto generated = generateKey(dir.path(), "k");
  ASSERT_FALSE(generated.fingerprint.empty());
  EXPECT_EQ(hostKeyFingerprint(generated.key), generated.fingerprint);
  EXPECT_EQ(hostKeyFingerprint(HostKey{"ssh-ed25519", "not base64!"}), "");
}

TEST(AppendKnownHost, CreatesPrivateFolderAndFileWithOneLinePerHost) {
  TempDir dir;
  const auto key = generateKey(dir.path(), "k").key;
  const std::string path = (dir.path() / "home/.ssh/known_hosts").string();
  ASSERT_TRUE(appendKnownHost(path, "example.com:22", key));
  ASSERT_TRUE(appendKnownHost(path, "[::1]:2222", key));

  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "home/.ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(path).value(), "example.com " + key.type + " " + key.base64 + "\n" + "[::1]:2222 " +
                                        key.type + " " + key.base64 + "\n");
}

TEST(AppendKnownHost, KeepsTheLastLineOfAFileWithoutLineFeed) {
  TempDir dir;
  const auto a = generateKey(dir.path(), "a").key;
  const auto b = generateKey(dir.path(), "b").key;
  const std::string path = (dir.path() / "known_hosts").string();
  ASSERT_TRUE(writeFile(path, "other.example " + a.type + " " + a.base64, fs::perms(0600)));
  ASSERT_TRUE(appendKnownHost(path, "new.example:22", b));
  EXPECT_EQ(lookupKnownHost(path, "other.example:22", a)->match, KnownHostLookup::Match::known);
  EXPECT_EQ(lookupKnownHost(path, "new.example:22", b)->match, KnownHostLookup::Match::known);
}

TEST(AppendKnownHost, ReportsAFolderThatCannotBeMade) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.path() / "file", "x", fs::perms(0600)));
  EXPECT_FALSE(appendKnownHost((dir.path() / "file/.ssh/known_hosts").string(), "h:22", HostKey{"ssh-ed25519", "AAAA"}));
}

TEST(LookupKnownHost, TellsKnownMismatchAndUnlistedHosts) {
  TempDir dir;
  const auto a = generateKey(dir.path(), "a").key;
  const auto b = generateKey(dir.path(), "b").key;
  const std::string path = (dir.path() / "known_hosts").string();
  ASSERT_TRUE(writeFile(path,
                        "# comment\n\n"
                        "alpha.example,10.1.1.1 " + a.type + " " + a.base64 + "\n" +
                        "[alpha.example]:2222 " + b.type + " " + b.base64 + "\n" +
                        "broken.example ssh-ed25519 AAAAnotakey\n" +
                        "*.wild.example " + a.type + " " + a.base64 + "\n",
                        fs::perms(0600)));
  using M = KnownHostLookup::Match;
  const struct {
    std::string dialed;
    HostKey key;
    M match;
  } cases[] = {
      {"alpha.example:22", a, M::known},
      {"10.1.1.1:22", a, M::known},
      {"alpha.example:22", b, M::mismatch},
      {"[alpha.example]:2222", b, M::known},
      {"alpha.example:2222", a, M::mismatch},
      {"beta.example:22", a, M::unlisted},
      {"broken.example:22", a, M::unlisted},
      {"x.wild.example:22", a, M::known},
  };
  for (const auto& c : cases) {
    auto found = lookupKnownHost(path, c.dialed, c.key);
    ASSERT_TRUE(found) << c.dialed;
    EXPECT_EQ(found->match, c.match) << c.dialed;
  }
  auto mismatch = lookupKnownHost(path, "alpha.example:22", b);
  ASSERT_EQ(mismatch->wanted.size(), 1u);
  EXPECT_EQ(mismatch->wanted[0].key, a);
  EXPECT_EQ(mismatch->wanted[0].line, 3);
}

TEST(LookupKnownHost, FailsForAMissingFile) {
  TempDir dir;
  auto found = lookupKnownHost((dir.path() / "none").string(), "h:22", HostKey{"ssh-ed25519", "AAAA"});
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().is(ErrorKind::notFound));
}

TEST(LookupKnownHost, MatchesHashedEntries) {
  TempDir dir;
  const auto a = generateKey(dir.path(), "a").key;
  const std::string path = (dir.path() / "known_hosts").string();
  ASSERT_TRUE(writeFile(path, "hashed.example " + a.type + " " + a.base64 + "\n", fs::perms(0600)));
  ASSERT_TRUE(keygen({"-H", "-f", path}));
  ASSERT_EQ(readFile(path)->rfind("|1|", 0), 0u);
  EXPECT_EQ(lookupKnownHost(path, "hashed.example:22", a)->match, KnownHostLookup::Match::known);
}

}  // namespace
}  // namespace zelko::cloud
