// The host's two state files when something other than what we wrote sits in their
// place: nothing hangs or fills memory; a spoiled machine identifier is replaced, a
// spoiled response key is kept and leaves responses unsigned.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "common/paths.h"
#include "host/base64.h"
#include "host/identity.h"
#include "host/response_key.h"
#include "host_fixture.h"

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
  signing::RelayEnvelope request;
  request.request_id = "req-1";
  request.user_subject = "user-1";
  request.device_id = "device-1";
  request.target_type = "cli_supervisor";
  request.target_id = "pairing-1";
  request.capability = "supervisor.status";
  request.sequence = 1;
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

}  // namespace
}  // namespace zelko::host::testing
