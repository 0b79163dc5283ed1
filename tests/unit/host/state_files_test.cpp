// The host's two state files when something other than what we wrote sits in their
// place: nothing hangs or fills memory; a spoiled machine identifier is replaced, a
// spoiled response key is kept and leaves responses unsigned, and a response key
// changed between two signatures is the one the second uses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "common/paths.h"
#include "host/base64.h"
#include "host/identity.h"
#include "host/response_key.h"
#include "host_fixture.h"
#include "test_gateway/relay_controller.h"

namespace zelko::host::testing {
namespace {

namespace fs = std::filesystem;
constexpr auto kOwnerRW = fs::perms::owner_read | fs::perms::owner_write;

struct Spoiler {
  const char* name;
  std::function<void(const fs::path&)> make;
};
const std::vector<Spoiler>& spoilers() {
  static const std::vector<Spoiler> all = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"large file",
       [](const fs::path& p) {
         std::ofstream(p) << base64Encode(std::string(64, 'k'));
         fs::resize_file(p, 8192);
       }},
  };
  return all;
}

// A verified status request, as the signer receives it.
signing::RelayEnvelope statusRequest() {
  signing::RelayEnvelope request;
  request.request_id = "req-1";
  request.user_subject = "user-1";
  request.device_id = "device-1";
  request.target_type = "cli_supervisor";
  request.target_id = "pairing-1";
  request.capability = "supervisor.status";
  request.sequence = 1;
  return request;
}

class StateFilesTest : public HostFixture {
 protected:
  fs::path place(const char* name, const Spoiler& spoiler) {
    fs::create_directories(hostDir());
    const auto path = hostDir() / name;
    fs::remove(path);
    spoiler.make(path);
    return path;
  }
};

TEST_F(StateFilesTest, ASpoiledMachineIDIsReplaced) {
  for (const auto& spoiler : spoilers()) {
    const auto path = place("machine-id", spoiler);
    auto id = persistentHostMachineID(env);
    ASSERT_TRUE(id) << spoiler.name << ": " << id.error().message();
    EXPECT_EQ(id->size(), 32u) << spoiler.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << spoiler.name;
    EXPECT_EQ(*readFile(path), *id + "\n") << spoiler.name;
  }
}

TEST_F(StateFilesTest, ASpoiledResponseKeyIsKeptAndSignsNothing) {
  const auto request = statusRequest();
  const std::vector<std::uint8_t> result = {'{', '}'};
  // Unreadable ones are refused by the reader; a readable one of the wrong size by
  // its length.
  std::vector<std::pair<Spoiler, std::string>> cases;
  for (const auto& spoiler : spoilers()) cases.emplace_back(spoiler, "read host response key: ");
  cases.emplace_back(Spoiler{"32-byte key",
                             [](const fs::path& p) {
                               ASSERT_TRUE(writeFile(p, base64Encode(std::string(32, 'k')) + "\n", kOwnerRW));
                             }},
                     "stored host response key is invalid");
  for (const auto& [spoiler, error] : cases) {
    const auto path = place("response-ed25519.key", spoiler);
    const auto before = fs::symlink_status(path);
    const auto size = before.type() == fs::file_type::regular ? fs::file_size(path) : 0;
    auto key = loadHostResponseKey(env);
    ASSERT_FALSE(key) << spoiler.name;
    EXPECT_TRUE(key.error().message().starts_with(error)) << spoiler.name << ": " << key.error().message();
    EXPECT_EQ(signHostRelayResponse(result, request, std::chrono::system_clock::now(), env).signature, "")
        << spoiler.name;
    EXPECT_EQ(fs::symlink_status(path).type(), before.type()) << spoiler.name;
    if (before.type() == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(path), size) << spoiler.name;
    }
  }

  // Gone, it is made anew on the next signature, and then kept.
  fs::remove(hostDir() / "response-ed25519.key");
  auto made = signHostRelayResponse(result, request, std::chrono::system_clock::now(), env);
  EXPECT_NE(made.signature, "");
  EXPECT_EQ(fs::status(hostDir() / "response-ed25519.key").permissions() & fs::perms::all, kOwnerRW);
  EXPECT_EQ(signHostRelayResponse(result, request, std::chrono::system_clock::now(), env).publicKey, made.publicKey);
}

// The key is read again as soon as its file changes, however little the change shows
// (the same inode, the same size, the old modification time put back), also once the
// file is old enough for a stat to stand in for reading it.
TEST_F(StateFilesTest, AChangedResponseKeyIsUsedOnTheNextCall) {
  const std::string newText = base64Encode(std::string(64, 'n')) + "\n";
  const std::vector<std::uint8_t> newKey(64, 'n');
  struct Change {
    const char* name;
    std::function<void(const fs::path&)> apply;
    std::string error;  // empty: the new key is expected
  };
  const std::vector<Change> changes = {
      {"rewritten in place", [&](const fs::path& p) { ASSERT_TRUE(writeFile(p, newText, kOwnerRW)); }, ""},
      {"rewritten with its modification time put back",
       [&](const fs::path& p) {
         const auto modified = fs::last_write_time(p);
         ASSERT_TRUE(writeFile(p, newText, kOwnerRW));
         fs::last_write_time(p, modified);
       },
       ""},
      {"replaced by a rename", [&](const fs::path& p) { ASSERT_TRUE(atomicReplace(p, newText, kOwnerRW)); }, ""},
      {"replaced by a key of the wrong size",
       [](const fs::path& p) { ASSERT_TRUE(atomicReplace(p, base64Encode(std::string(32, 'k')) + "\n", kOwnerRW)); },
       "stored host response key is invalid"},
      {"removed", [](const fs::path& p) { fs::remove(p); }, ""},
  };
  // One configuration folder per change and round, each with a key of its own.
  struct Place {
    zelko::testing::TempDir dir{"zelko-host-key"};
    Env env = Env::fromMap({});
    fs::path key;
    std::vector<std::uint8_t> original;
  };
  std::vector<Place> fresh(changes.size()), settled(changes.size());
  for (auto* round : {&fresh, &settled}) {
    for (auto& place : *round) {
      place.env = Env::fromMap({{"XDG_CONFIG_HOME", place.dir.path().string()}, {"HOME", place.dir.path().string()}});
      place.key = place.dir.path() / "zelko-client" / "host" / "response-ed25519.key";
      auto made = loadHostResponseKey(place.env);
      ASSERT_TRUE(made) << made.error().message();
      place.original = *made;
    }
  }
  auto run = [&](std::vector<Place>& places, const char* round) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const auto& change = changes[i];
      auto& place = places[i];
      const std::string name = std::string(change.name) + " (" + round + ")";
      // Twice, so a key kept from the first call would serve the second.
      for (int call = 0; call < 2; ++call) {
        auto before = loadHostResponseKey(place.env);
        ASSERT_TRUE(before) << name << ": " << before.error().message();
        ASSERT_EQ(*before, place.original) << name;
      }
      ASSERT_NO_FATAL_FAILURE(change.apply(place.key)) << name;
      auto after = loadHostResponseKey(place.env);
      if (!change.error.empty()) {
        ASSERT_FALSE(after) << name;
        EXPECT_EQ(after.error().message(), change.error) << name;
        continue;
      }
      ASSERT_TRUE(after) << name << ": " << after.error().message();
      if (fs::exists(place.key) && *readFile(place.key) == newText) {
        EXPECT_EQ(*after, newKey) << name;
      } else {
        // Removed: a new key is made and stored.
        EXPECT_NE(*after, place.original) << name;
        EXPECT_EQ(*readFile(place.key), base64Encode(*after) + "\n") << name;
      }
    }
  };
  run(fresh, "a fresh file");
  // Past the three seconds after which a file counts as settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  run(settled, "a settled file");
}

// Responses signed in turn with two hosts' keys each carry a signature that verifies
// with the public key they name, and the two keys differ.
TEST_F(StateFilesTest, ResponsesSignedInTurnWithTwoKeysEachVerify) {
  zelko::testing::TempDir otherDir{"zelko-host-other"};
  const Env other =
      Env::fromMap({{"XDG_CONFIG_HOME", otherDir.path().string()}, {"HOME", otherDir.path().string()}});
  const std::string result = R"({"ok":true})";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(result.data()), result.size());
  std::set<std::string> publicKeys;
  const Env* own = &env;
  for (const Env* signer : {own, &other, own, &other}) {
    auto signed_ = signHostRelayResponse(bytes, statusRequest(), std::chrono::system_clock::now(), *signer);
    HostRelayResponse response;
    response.RequestID = "req-1";
    response.Envelope = signed_.envelope;
    response.MessageEnvelope = signed_.messageEnvelope;
    response.Signature = signed_.signature;
    response.PublicKey = signed_.publicKey;
    response.PayloadB64 = base64Encode(result);
    const auto checked = testsupport::RelayController::check(encodeRelayResponse(response));
    EXPECT_TRUE(checked.isSigned && checked.signatureValid && checked.digestMatches) << signed_.publicKey;
    publicKeys.insert(signed_.publicKey);
  }
  EXPECT_EQ(publicKeys.size(), 2u);
}

}  // namespace
}  // namespace zelko::host::testing
