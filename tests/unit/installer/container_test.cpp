// The launch argument list of the local container, its health address and image reference.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/deploy_fixture.h"
#include "installer/local_container.h"
#include "server/container.h"

namespace zelko::installer {
namespace {

using namespace zelko::testing;
using namespace server;

using Strings = std::vector<std::string>;

bool contains(const Strings& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

Strings valuesAfter(const Strings& list, const std::string& flag) {
  Strings values;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    if (list[i] == flag) values.push_back(list[i + 1]);
  }
  return values;
}

class RunArgs : public DeployFixture {};

TEST_F(RunArgs, DefaultsGiveTheFullListInOrder) {
  opts.dataDir = (dir / "data").string();
  opts.env = "production";
  auto run = dockerRunArgs("vezozozaz/devarizarar:debian-latest", opts, BootKeys{});
  ASSERT_TRUE(run) << run.error().message();
  const auto data = (dir / "data").string();
  const Strings expected = {
      "run", "--detach", "--name", "devarizarar", "--restart", "unless-stopped",
      "--publish", "8080:8080", "--publish", "8090:8090", "--publish", "8082:8082", "--publish", "8089:8089",
      "--publish", "4001:4001", "--publish", "4001:4001/udp", "--publish", "9090:9090",
      "--cap-add", "NET_ADMIN", "--cap-add", "BPF", "--cap-add", "SYS_PTRACE", "--cap-add", "PERFMON",
      "--cap-add", "NET_RAW", "--security-opt", "seccomp=unconfined",
      "--volume", data + ":/var/lib/devarizarar",
      "--volume", data + "/.key:/root/.config/zelko-server/.key:ro",
      "vezozozaz/devarizarar:debian-latest", "/app/zelko-server", "-prod"};
  EXPECT_EQ(run->args, expected);
  EXPECT_TRUE(run->env.empty());
  EXPECT_TRUE(fs::is_directory(dir / "data"));
}

TEST_F(RunArgs, PortPrivilegeAndEnvironmentVariants) {
  struct Case {
    std::string port;
    bool privileged;
    std::string env;
    Strings mustHave;
    Strings mustNotHave;
  };
  const Case cases[] = {
      {"9000", false, "testnet", {"9000:8090", "8080:8080", "9090:9090"}, {"8090:8090", "-prod"}},
      {"8090", true, "", {"--privileged"}, {"--cap-add", "--security-opt", "-prod"}},
      {"8090", false, "Production", {"--cap-add"}, {"-prod", "--privileged"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port + " " + c.env);
    opts = Options{};
    opts.port = c.port;
    opts.privileged = c.privileged;
    opts.env = c.env;
    opts.dataDir = "";
    auto run = dockerRunArgs("img:tag", opts, BootKeys{});
    ASSERT_TRUE(run);
    for (const auto& item : c.mustHave) EXPECT_TRUE(contains(run->args, item)) << item;
    for (const auto& item : c.mustNotHave) EXPECT_FALSE(contains(run->args, item)) << item;
    EXPECT_EQ(valuesAfter(run->args, "--publish").size(), 7u);
  }
}

TEST_F(RunArgs, EmptyDataDirUsesTheNamedVolumeAndTheStagedKeys) {
  fs::create_directories(dir / "staged");
  spit(dir / "staged" / "root.key", "r");
  spit(dir / "staged" / "boot.key", "b");
  opts.dataDir = "";
  auto run = dockerRunArgs("img:tag", opts, BootKeys{"s3cret pass", (dir / "staged").string(), true, true});
  ASSERT_TRUE(run);
  EXPECT_EQ(valuesAfter(run->args, "--volume"), Strings{"devarizarar-data:/var/lib/devarizarar"});
  EXPECT_EQ(valuesAfter(run->args, "-e"), (Strings{"ORACLE_KEY_PASSWORD", "BOOT_KEY_PASSWORD"}));
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(run->env, (Env{{"ORACLE_KEY_PASSWORD", "s3cret pass"}, {"BOOT_KEY_PASSWORD", "s3cret pass"}}));
  for (const auto& a : run->args) EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;
}

TEST_F(RunArgs, PasswordVariablesFollowTheKeysPresent) {
  const auto keyDir = dir / "data" / ".key";
  fs::create_directories(keyDir);
  spit(keyDir / "root.key", "r");
  opts.dataDir = (dir / "data").string();
  auto rootOnly = dockerRunArgs("img:tag", opts, BootKeys{"pw", "", true, false});
  ASSERT_TRUE(rootOnly);
  EXPECT_EQ(valuesAfter(rootOnly->args, "-e"), Strings{"ORACLE_KEY_PASSWORD"});
  auto noPassword = dockerRunArgs("img:tag", opts, BootKeys{"", "", true, true});
  ASSERT_TRUE(noPassword);
  EXPECT_TRUE(valuesAfter(noPassword->args, "-e").empty());
  EXPECT_TRUE(noPassword->env.empty());
}

TEST_F(RunArgs, RelativeDataDirIsCreatedAndBecomesAbsolute) {
  const auto previous = fs::current_path();
  fs::current_path(workDir);
  opts.dataDir = "data";
  auto run = dockerRunArgs("img:tag", opts, BootKeys{});
  fs::current_path(previous);
  ASSERT_TRUE(run);
  EXPECT_EQ(opts.dataDir, (workDir / "data").string());
  EXPECT_TRUE(fs::is_directory(workDir / "data"));
  EXPECT_TRUE(contains(run->args, (workDir / "data").string() + ":/var/lib/devarizarar"));
}

TEST_F(RunArgs, UncreatableDataDirFails) {
  spit(dir / "file", "x");
  opts.dataDir = (dir / "file" / "sub").string();
  auto run = dockerRunArgs("img:tag", opts, BootKeys{});
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().message().starts_with("could not create data directory " + opts.dataDir + ": "))
      << run.error().message();
}

TEST(ContainerFacts, AddressesAndReferences) {
  Options o;
  o.port = "9000";
  EXPECT_EQ(localHealthAddress(o), "http://localhost:9000/health");
  EXPECT_EQ(imageReference(o), "vezozozaz/devarizarar:latest");
}

}  // namespace
}  // namespace zelko::installer
