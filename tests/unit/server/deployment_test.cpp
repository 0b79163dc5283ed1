// The deployment mode and environment questions.
#include <gtest/gtest.h>

#include "server/deployment.h"
#include "test_support/deploy_fixture.h"

namespace zelko::server {
namespace {

using namespace zelko::testing;

class DeploymentConfig : public DeployFixture {};

TEST_F(DeploymentConfig, AnswersChooseModeAndEnvironment) {
  struct Case {
    std::string input, mode, env;
  };
  // Enter takes the first choice; the words are understood as well as the numbers.
  const Case cases[] = {{"2\n2\n", "cloud", "testnet"}, {"cloud\n\n", "cloud", "production"},
                        {" 2 \nTestnet\n", "cloud", "testnet"}, {"\n\n", "local", "production"},
                        {"local\nmainnet\n", "local", "production"}};
  interactive = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    run = RunState{};
    setStdin(c.input);
    promptDeploymentConfig(s);
    EXPECT_EQ(opts.mode, c.mode);
    EXPECT_EQ(deploymentModeName(run.mode), c.mode);
    EXPECT_EQ(opts.env, c.env);
  }
  EXPECT_TRUE(out().starts_with(
      "\n  Select deployment mode:\n    1. Local (run server on this machine, GUI monitor shown)\n"
      "    2. Cloud (deploy to a remote server over SSH, no GUI)\n  Enter your choice (1 or 2): · Deployment mode: cloud\n"
      "\n  Select environment:\n    1. Production (mainnet)\n    2. Testnet\n  Enter your choice (1 or 2): "
      "· Environment: testnet\n"));
}

TEST_F(DeploymentConfig, WithoutATerminalAMissingValueFailsNamingItsOption) {
  struct Case {
    std::string mode, env, err;
  };
  const Case cases[] = {
      {"", "", "✗ No deployment mode was given and standard input is not a terminal to ask — pass --mode local or --mode cloud\n"},
      {"local", "", "✗ No environment was given and standard input is not a terminal to ask — pass --env production or --env testnet\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto before = err().size();
    opts.mode = c.mode;
    opts.env = c.env;
    setStdin("2\n2\n");  // piped answers are not read: nobody saw a question
    EXPECT_EQ(exitStatusOf([&] { promptDeploymentConfig(s); }), 1);
    EXPECT_EQ(err().substr(before), c.err);
  }
  EXPECT_EQ(out(), "");
}

TEST_F(DeploymentConfig, InvalidValuesAreFatal) {
  opts.mode = "Local";
  EXPECT_EQ(exitStatusOf([&] { promptDeploymentConfig(s); }), 1);
  opts.mode = "local";
  opts.env = "prod";
  EXPECT_EQ(exitStatusOf([&] { promptDeploymentConfig(s); }), 1);
  EXPECT_EQ(err(),
            "✗ Invalid deployment mode: Local (must be 'local' or 'cloud')\n"
            "✗ Invalid environment: prod (must be 'production' or 'testnet')\n");
}

}  // namespace
}  // namespace zelko::server
