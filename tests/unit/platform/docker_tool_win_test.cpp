// Docker's failures read through real runs of Windows programs: a program that is not
// there, and the reason taken from what cmd.exe writes to standard error.
#include <gtest/gtest.h>

#include "common/process.h"
#include "platform/docker_tool.h"

namespace zelko::platform {
namespace {

TEST(DockerTool, MissingProgramAndCapturedReasonThroughARealRun) {
  auto missing = runDockerToolChecked(systemProcessRunner(), Context::background(),
                                      makeSpec("C:\\nonexistent\\docker.exe", {"ps"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "'docker' binary not found on PATH");

  // Standard error is captured for the reason even when the caller asked to discard it.
  auto spec = makeSpec("cmd.exe", {"/d", "/c", "echo out&echo Error response from daemon: nope 1>&2&exit 3"},
                       StdinMode::none, OutputMode::capture, OutputMode::discard);
  std::string out;
  auto st = runDockerToolChecked(systemProcessRunner(), Context::background(), spec, &out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 3: Error response from daemon: nope");
  EXPECT_EQ(out, "out\r\n");
}

}  // namespace
}  // namespace zelko::platform
