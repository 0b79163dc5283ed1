// The audit's own instruments against planted leaks: a secret in a short-lived child's
// arguments or environment, in a file, in a file's name and on the console, and the
// places that an exception covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

#include "common/process.h"
#include "secret_audit.h"
#include "test_support/temp_dir.h"

namespace zelko::secrets_audit {
namespace {

TEST(SecretsAuditInstruments, FindsPlantedLeaksAndHonoursExceptions) {
  const std::string secret = marker("planted-");
  EXPECT_EQ(secret.size(), 8u + 24u);
  EXPECT_NE(marker(), marker());

  zelko::testing::TempDir dir("zelko-secrets");
  std::ofstream(dir / "notes.txt") << "before " << secret << " after";
  std::ofstream(dir / ("named-" + secret)) << "nothing";
  std::ofstream(dir / "own-secret") << secret;

  ProcessSampler sampler;
  // Short-lived children: the secret in an allowed variable, in one that is not
  // allowed, and in the arguments of a shell that waits for a child of its own.
  struct Run {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  for (const auto& r : {Run{"sleep", {"0.2"}, {{"PLANTED", secret}}}, Run{"sleep", {"0.2"}, {{"OTHER", secret}}},
                        Run{"sh", {"-c", "sleep 0.2; true", "arg-" + secret}, {}}}) {
    ProcessSpec spec;
    spec.program = r.program;
    spec.args = r.args;
    spec.extraEnv = r.env;
    auto run = systemProcessRunner().run(Context::background(), spec);
    ASSERT_TRUE(run && run->success()) << r.program;
  }
  const auto samples = sampler.stop();

  SecretAudit audit;
  audit.watch("planted", secret);
  audit.allow({"planted", Channel::environ, "sleep", "PLANTED", "the planted variable"});
  audit.lookAtProcesses(samples);
  audit.lookAtFiles(dir.path(), {{dir / "own-secret", "its own file"}});
  audit.look({Channel::console, "run", "stdout"}, "… " + secret + " …");

  const auto leaks = audit.leaks();
  auto found = [&](const std::string& start) {
    return std::any_of(leaks.begin(), leaks.end(), [&](const auto& l) { return l.starts_with(start); });
  };
  EXPECT_TRUE(found("planted in the argument vector of sh")) << ::testing::PrintToString(leaks);
  EXPECT_TRUE(found("planted in the environment of sleep (OTHER)")) << ::testing::PrintToString(leaks);
  EXPECT_FALSE(found("planted in the environment of sleep (PLANTED)")) << ::testing::PrintToString(leaks);
  EXPECT_TRUE(found("planted in the file (" + (dir / "notes.txt").string())) << ::testing::PrintToString(leaks);
  EXPECT_TRUE(found("planted in the file (" + (dir / ("named-" + secret)).string())) << ::testing::PrintToString(leaks);
  EXPECT_TRUE(found("planted in the console of run (stdout)")) << ::testing::PrintToString(leaks);
  EXPECT_EQ(audit.exceptionsUsed(), (std::set<std::string>{"the planted variable", "its own file"}));
}

}  // namespace
}  // namespace zelko::secrets_audit
