// Docker's failures read through real runs of POSIX programs, and process names read
// from the system.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/process.h"
#include "platform/docker_tool.h"
#include "platform/listeners.h"

namespace zelko::platform {
namespace {

TEST(DockerTool, MissingProgramAndCapturedReasonThroughARealRun) {
  auto missing = runDockerToolChecked(systemProcessRunner(), Context::background(),
                                      makeSpec("/nonexistent/docker", {"ps"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "'docker' binary not found on PATH");

  // Standard error is captured for the reason even when the caller asked to discard it.
  auto spec = makeSpec("/bin/sh", {"-c", "echo out; echo 'Error response from daemon: nope' >&2; exit 3"},
                       StdinMode::none, OutputMode::capture, OutputMode::discard);
  std::string out;
  auto st = runDockerToolChecked(systemProcessRunner(), Context::background(), spec, &out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 3: Error response from daemon: nope");
  EXPECT_EQ(out, "out\n");
}

TEST(ProcessNames, ThisProcess) {
  const int self = static_cast<int>(::getpid());
  const auto mine = processNames(systemProcessRunner(), Context::background(), {self, 999999999}, OsFamily::linux);
  ASSERT_EQ(mine.count(self), 1u);
  EXPECT_EQ(mine.at(self), "platform_tests");
  EXPECT_EQ(mine.count(999999999), 0u);
}

}  // namespace
}  // namespace zelko::platform
