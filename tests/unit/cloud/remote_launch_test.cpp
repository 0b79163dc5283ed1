// The remote launch: the docker argument list, the command line the remote shell
// runs, its masked printed form and the move of the passwords into the env file.
#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/deploy.h"
#include "server/options.h"

namespace zelko::cloud {
namespace {

using Args = std::vector<std::string>;

const Args kHead = {"run", "--detach", "--name", "devarizarar", "--restart", "unless-stopped",
                    "--publish", "8080:8080", "--publish", "8090:8090", "--publish", "8082:8082",
                    "--publish", "8089:8089", "--publish", "4001:4001", "--publish", "4001:4001/udp",
                    "--publish", "9090:9090"};
const Args kCaps = {"--cap-add", "NET_ADMIN", "--cap-add", "BPF", "--cap-add", "SYS_PTRACE", "--cap-add",
                    "PERFMON", "--cap-add", "NET_RAW", "--security-opt", "seccomp=unconfined"};
const Args kData = {"--volume", "devarizarar-data:/var/lib/devarizarar"};
const Args kKeys = {"--volume", "$HOME/.config/zelko-server/.key:/root/.config/zelko-server/.key:ro"};
const Args kTail = {"vezozozaz/devarizarar:latest", "/app/zelko-server"};

Args concat(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(RemoteDockerRunArgs, FollowTheStagingFlagsPasswordEnvironmentAndPrivilege) {
  const struct {
    const char* name;
    StagedKeys staged;
    std::string password;
    std::string env;
    bool privileged;
    Args expected;
  } cases[] = {
      {"no key: data volume only, no -e", {}, "pw", "production", false,
       concat({kHead, kCaps, kData, kTail, {"-prod"}})},
      {"only boot.key staged", {.boot = true}, "pw", "production", false,
       concat({kHead, kCaps, kData, kKeys, {"-e", "BOOT_KEY_PASSWORD=pw"}, kTail, {"-prod"}})},
      {"only root.key staged", {.root = true}, "pw", "production", false,
       concat({kHead, kCaps, kData, kKeys, {"-e", "ORACLE_KEY_PASSWORD=pw"}, kTail, {"-prod"}})},
      {"both keys, oracle first", {.root = true, .boot = true}, "pw", "production", false,
       concat({kHead, kCaps, kData, kKeys, {"-e", "ORACLE_KEY_PASSWORD=pw", "-e", "BOOT_KEY_PASSWORD=pw"}, kTail,
               {"-prod"}})},
      {"keys without a password: mount only", {.root = true, .boot = true}, "", "production", false,
       concat({kHead, kCaps, kData, kKeys, kTail, {"-prod"}})},
      {"testnet gives no -prod", {}, "", "testnet", false, concat({kHead, kCaps, kData, kTail})},
      {"only the exact word production", {}, "", "Production", false, concat({kHead, kCaps, kData, kTail})},
      {"--privileged replaces the capability list", {}, "", "testnet", true,
       concat({kHead, {"--privileged"}, kData, kTail})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server::Options opts;
    opts.port = "8090";
    opts.env = c.env;
    opts.privileged = c.privileged;
    EXPECT_EQ(remoteDockerRunArgs("vezozozaz/devarizarar:latest", c.staged, opts, c.password), c.expected);
  }
}

TEST(RemoteDockerRunArgs, GatewayPortIsTheHostSideOfContainerPort8090) {
  server::Options opts;
  opts.port = "18090";
  const auto args = remoteDockerRunArgs("img:tag", {}, opts, "");
  EXPECT_NE(std::find(args.begin(), args.end(), "18090:8090"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "8090:8090"), args.end());
}

TEST(RemoteCommandLine, QuotesEveryWordButLeavesHomeOfSourcesToTheShell) {
  const struct {
    Args args;
    std::string line;
  } cases[] = {
      {{"run", "--name", "devarizarar"}, "docker 'run' '--name' 'devarizarar'"},
      {{"--volume", "$HOME/a b:/c:ro"}, "docker '--volume' $HOME'/a b:/c:ro'"},
      {{"--env-file", "$HOME/.config/x/.launch-env"}, "docker '--env-file' $HOME'/.config/x/.launch-env'"},
      // Only the source after --volume / --env-file keeps $HOME; anywhere else it is text.
      {{"-e", "X=$HOME"}, "docker '-e' 'X=$HOME'"},
      {{"$HOME/x"}, "docker '$HOME/x'"},
      {{"--volume", "/srv/$HOME:/d"}, "docker '--volume' '/srv/$HOME:/d'"},
      // A quote in the rest of the source cannot end the quoting early.
      {{"--volume", "$HOME/it's;rm -rf /:/d"}, "docker '--volume' $HOME'/it'\\''s;rm -rf /:/d'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remoteCommandLine(c.args), c.line);
  }
}

TEST(MaskedRunArgs, HidesOnlyThePasswordValues) {
  const Args args = {"run", "-e", "ORACLE_KEY_PASSWORD=s3cret", "-e", "BOOT_KEY_PASSWORD=", "-e",
                     "OTHER=visible", "BOOT_KEY_PASSWORD=not-after-e", "img"};
  const Args masked = maskedRunArgs(args);
  EXPECT_EQ(masked, (Args{"run", "-e", "ORACLE_KEY_PASSWORD=********", "-e", "BOOT_KEY_PASSWORD=********", "-e",
                          "OTHER=visible", "BOOT_KEY_PASSWORD=not-after-e", "img"}));
  // The printed line, as the operator sees it.
  const std::string line =
      remoteCommandLine(maskedRunArgs(concat({kKeys, {"-e", "BOOT_KEY_PASSWORD=p'w"}, kTail})));
  EXPECT_EQ(line,
            "docker '--volume' $HOME'/.config/zelko-server/.key:/root/.config/zelko-server/.key:ro' '-e' "
            "'BOOT_KEY_PASSWORD=********' 'vezozozaz/devarizarar:latest' '/app/zelko-server'");
  EXPECT_EQ(line.find("p'w"), std::string::npos);
}

TEST(WithSecretsInEnvFile, MovesPasswordsOutOfTheArgumentList) {
  const std::string file = "$HOME/.config/zelko-server/.launch-env";
  const struct {
    const char* name;
    Args args;
    Args launched;
    std::string envFile;
  } cases[] = {
      {"no passwords: unchanged, no file", concat({kData, kTail}), concat({kData, kTail}), ""},
      {"both passwords: one --env-file where the first stood",
       concat({kKeys, {"-e", "ORACLE_KEY_PASSWORD=a b", "-e", "BOOT_KEY_PASSWORD=a b"}, kTail}),
       concat({kKeys, {"--env-file", file}, kTail}), "ORACLE_KEY_PASSWORD=a b\nBOOT_KEY_PASSWORD=a b\n"},
      {"other variables stay", Args{"-e", "TZ=UTC", "-e", "BOOT_KEY_PASSWORD=x", "img"},
       Args{"-e", "TZ=UTC", "--env-file", file, "img"}, "BOOT_KEY_PASSWORD=x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto launch = withSecretsInEnvFile(c.args, file);
    EXPECT_EQ(launch.args, c.launched);
    EXPECT_EQ(launch.envFile, c.envFile);
  }
  // The env file goes through the same $HOME handling as the key volume.
  EXPECT_EQ(remoteCommandLine(withSecretsInEnvFile({"-e", "BOOT_KEY_PASSWORD=x"}, file).args),
            "docker '--env-file' $HOME'/.config/zelko-server/.launch-env'");
}

}  // namespace
}  // namespace zelko::cloud
