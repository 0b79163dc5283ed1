// The Windows process runner against the stand-in tools (tests/fakes/windows), which
// record the command line they were given and answer as the test tells them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/process.h"
#include "test_support/eventually.h"
#include "test_support/windows_stand_ins.h"

namespace zelko {
namespace {

using namespace std::chrono_literals;
using testing::WindowsStandIns;

class WindowsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tools.available()) GTEST_SKIP() << "ZELKO_WINDOWS_STAND_INS does not name the stand-in tools";
  }
  WindowsStandIns tools;
};

TEST_F(WindowsProcess, EveryArgumentArrivesWholeThroughCreateProcess) {
  // What CommandLineToArgvW gives the child must be exactly what the caller passed.
  const std::vector<std::string> args = {
      "plain",          "",          "two words",      "tab\there",        R"(say "hi")",
      R"(C:\Program Files\)",        R"(C:\dir\file)", R"(\")",            R"(a\\"b)",
      "trailing\\\\",   "Zoë — ü 😀", "100% & | < > ^", "line\nbreak",      "'single'",
  };
  auto r = systemProcessRunner().run(Context::background(), makeSpec("docker", args));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->success());
  const auto runs = tools.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, args) << runs[0].line;
}

TEST_F(WindowsProcess, CapturesMergesAndTurnsExitCodesIntoStatus) {
  tools.answer("to out\n", 3, "to err\n");
  auto r = systemProcessRunner().run(Context::background(), makeSpec("docker", {"ps"}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "to out\n");
  EXPECT_EQ(r->err, "to err\n");
  EXPECT_EQ(r->exitCode, 3);
  ASSERT_FALSE(r->status());
  EXPECT_EQ(r->status().error().message(), "exit status 3");

  auto merged = makeSpec("docker", {"ps"}, StdinMode::none, OutputMode::capture, OutputMode::merge);
  auto m = systemProcessRunner().run(Context::background(), merged);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->out, "to out\nto err\n");
  EXPECT_EQ(m->err, "");

  auto discarded = makeSpec("docker", {"ps"}, StdinMode::none, OutputMode::discard, OutputMode::discard);
  auto d = systemProcessRunner().run(Context::background(), discarded);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->out + d->err, "");
}

TEST_F(WindowsProcess, ExtraEnvironmentAddsAndReplacesWithoutCase) {
  tools.answer("from this process");
  auto spec = makeSpec("docker", {});
  spec.extraEnv = {{"zelko_stand_in_stdout", "from the extra environment: Zoë"}};
  auto r = systemProcessRunner().run(Context::background(), spec);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "from the extra environment: Zoë");
}

TEST_F(WindowsProcess, MissingProgramAndMissingFolderAreNotFound) {
  auto missing = systemProcessRunner().run(Context::background(), makeSpec("zelko-no-such-program", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exec: \"zelko-no-such-program\": executable file not found in $PATH");
  EXPECT_TRUE(missing.error().is(ErrorKind::notFound));

  auto spec = makeSpec("docker", {});
  spec.workDir = R"(C:\zelko-no-such-folder)";
  auto bad = systemProcessRunner().run(Context::background(), spec);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::notFound)) << bad.error().message();
}

TEST_F(WindowsProcess, ContextEndAndInterruptEndTheChild) {
  testing::setVariable("ZELKO_STAND_IN_SLEEP_MS", "60000");
  auto ctx = Context::withTimeout(Context::background(), 200ms);
  const auto started = std::chrono::steady_clock::now();
  auto r = systemProcessRunner().run(ctx, makeSpec("docker", {"logs", "-f"}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::deadlineExceeded));
  // Only that the minute-long child did not run out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  for (const bool ownGroup : {true, false}) {
    auto spec = makeSpec("docker", {"logs", "-f"});
    spec.newProcessGroup = ownGroup;
    auto p = systemProcessRunner().start(spec);
    ASSERT_TRUE(p) << p.error().message();
    (*p)->interrupt();
    auto done = (*p)->wait(Context::withTimeout(Context::background(), 30s));
    ASSERT_TRUE(done) << "ownGroup=" << ownGroup << ": " << done.error().message();
    EXPECT_NE(done->exitCode, 0) << "ownGroup=" << ownGroup;
  }
}

TEST_F(WindowsProcess, DetachedChildRunsOnItsOwn) {
  auto pid = systemProcessRunner().startDetached(makeSpec("docker", {"run", "--name", "a b"}));
  ASSERT_TRUE(pid) << pid.error().message();
  EXPECT_GT(*pid, 0);
  // Wine may take a while to start a process on a busy machine.
  testing::eventually([&] { return !tools.runs().empty(); }, 60s);
  const auto runs = tools.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"run", "--name", "a b"}));
}

}  // namespace
}  // namespace zelko
