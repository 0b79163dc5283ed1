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
  const Case cases[] = {{"2\n2\n", "cloud", "testnet"}, {"cloud\n\n", "local", "production"},
                        {" 2 \n", "cloud", "production"}, {"", "local", "production"}};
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
