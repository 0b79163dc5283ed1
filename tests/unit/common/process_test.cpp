#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/process.h"
#include "common/text.h"
#include "test_support/eventually.h"
#include "test_support/temp_dir.h"

using namespace std::chrono_literals;

namespace zelko {
namespace {

ProcessSpec shell(std::string script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script)};
  return spec;
}

TEST(ProcessRunner, CapturesOutputAndErrorSeparately) {
  auto spec = shell("printf out; printf err >&2");
  auto r = systemProcessRunner().run(Context::background(), spec);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_TRUE(r->success());
  EXPECT_TRUE(r->status());
}

TEST(ProcessRunner, MergesErrorIntoOutputInWriteOrder) {
  auto spec = shell("echo one; echo two >&2; echo three");
  spec.stderrMode = OutputMode::merge;
  auto r = systemProcessRunner().run(Context::background(), spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "one\ntwo\nthree\n");
  EXPECT_EQ(r->err, "");
}

TEST(ProcessRunner, PassesArgumentsWithoutAShell) {
  ProcessSpec spec;
  spec.program = "printf";
  spec.args = {"[%s]", "a b", "$HOME", "'q'", "; rm -rf /", ""};
  auto r = systemProcessRunner().run(Context::background(), spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "[a b][$HOME]['q'][; rm -rf /][]");
}

TEST(ProcessRunner, NonZeroExitAndSignalsBecomeStatusErrors) {
  auto r = systemProcessRunner().run(Context::background(), shell("exit 3"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 3);
  auto st = r->status();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 3");
  EXPECT_TRUE(st.error().is(ErrorKind::exitStatus));
  EXPECT_EQ(st.error().code(), 3);

  auto checked = runChecked(systemProcessRunner(), Context::background(), shell("exit 1"));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "exit status 1");

  auto killed = systemProcessRunner().run(Context::background(), shell("kill -9 $$"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status().error().message(), "signal: killed");
}

TEST(ProcessRunner, FeedsStandardInputFromAPipe) {
  auto spec = shell("cat; echo done");
  spec.stdinMode = StdinMode::pipe;
  spec.stdinData = std::string(1 << 20, 'x');  // larger than a pipe buffer
  auto r = systemProcessRunner().run(Context::background(), spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), (1u << 20) + 5);
  // Without a pipe the child reads the null device.
  auto none = systemProcessRunner().run(Context::background(), shell("wc -c"));
  ASSERT_TRUE(none);
  EXPECT_EQ(std::string(trimSpace(none->out)), "0");
}

TEST(ProcessRunner, AddsAndReplacesEnvironmentEntries) {
  ::setenv("ZELKO_TEST_KEEP", "kept", 1);
  ::setenv("ZELKO_TEST_OVERRIDE", "old", 1);
  auto spec = shell("echo \"$ZELKO_TEST_KEEP $ZELKO_TEST_OVERRIDE $ZELKO_TEST_NEW\"; env | grep -c ZELKO_TEST_OVERRIDE");
  spec.extraEnv = {{"ZELKO_TEST_OVERRIDE", "new"}, {"ZELKO_TEST_NEW", "x y"}};
  auto r = systemProcessRunner().run(Context::background(), spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "kept new x y\n1\n");
}

TEST(ProcessRunner, DiscardedOutputIsNotCollected) {
  auto spec = shell("echo visible-nowhere; echo err >&2");
  spec.stdoutMode = OutputMode::discard;
  spec.stderrMode = OutputMode::discard;
  auto r = systemProcessRunner().run(Context::background(), spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "");
}

TEST(ProcessRunner, MissingProgramAndBadWorkDirAreErrors) {
  ProcessSpec spec;
  spec.program = "zelko-no-such-program";
  auto r = systemProcessRunner().run(Context::background(), spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "exec: \"zelko-no-such-program\": executable file not found in $PATH");
  EXPECT_TRUE(r.error().is(ErrorKind::notFound));

  auto inDir = shell("pwd");
  inDir.workDir = "/nonexistent-zelko-dir";
  auto bad = systemProcessRunner().run(Context::background(), inDir);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::notFound));
  inDir.workDir = "/tmp";
  auto good = systemProcessRunner().run(Context::background(), inDir);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->out, "/tmp\n");
}

TEST(ProcessRunner, ContextEndKillsTheChild) {
  auto ctx = Context::withTimeout(Context::background(), 100ms);
  auto spec = shell("sleep 30");
  const auto started = std::chrono::steady_clock::now();
  auto r = systemProcessRunner().run(ctx, spec);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::deadlineExceeded));
  // Not a timing assertion on our speed: only that the 30-second child did not run out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(ProcessRunner, ChildThatLeavesAGrandchildHoldingThePipeStillReturns) {
  auto spec = shell("(sleep 37 &) ; echo parent-done");
  auto r = systemProcessRunner().run(Context::withTimeout(Context::background(), 20s), spec);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "parent-done\n");
  (void)!::system("pkill -f '^sleep 37$' 2>/dev/null");
}

// Captured output is held up to ProcessSpec::captureLimit; a child writing more still runs to
// its end (its pipe keeps being drained) and the run reports the overflow.
TEST(ProcessRunner, CapturedOutputIsHeldWithinItsLimit) {
  struct Case {
    const char* name;
    const char* script;
    bool overflows;
  };
  const Case cases[] = {
      {"exactly the limit", "head -c 4096 /dev/zero", false},
      {"output past the limit", "head -c 4097 /dev/zero; echo done > \"$MARK\"", true},
      {"error past the limit", "head -c 1000000 /dev/zero >&2; echo done > \"$MARK\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zelko::testing::TempDir dir("zelko-capture");
    const auto mark = dir.path() / "mark";
    auto spec = shell(c.script);
    spec.captureLimit = 4096;
    spec.extraEnv = {{"MARK", mark.string()}};
    auto r = systemProcessRunner().run(Context::withTimeout(Context::background(), 30s), spec);
    if (!c.overflows) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->out.size(), 4096u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("4096-byte capture limit"), std::string::npos) << r.error().message();
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the child was stopped before its end";
  }
}

TEST(ProcessRunner, StreamedOutputIsNotBoundByTheCaptureLimit) {
  auto spec = shell("head -c 100000 /dev/zero");
  spec.captureLimit = 4096;
  auto p = systemProcessRunner().start(spec);
  ASSERT_TRUE(p);
  std::size_t seen = 0;
  while (true) {
    auto chunk = (*p)->read(Context::withTimeout(Context::background(), 10s));
    ASSERT_TRUE(chunk) << chunk.error().message();
    if (!chunk->has_value()) break;
    seen += (*chunk)->size();
  }
  auto r = (*p)->wait(Context::background());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(seen + r->out.size(), 100000u);
}

TEST(ProcessRunner, StartedProcessStreamsOutputAndTakesInput) {
  auto spec = shell("while read line; do echo \"got $line\"; done; echo bye >&2");
  spec.stdinMode = StdinMode::pipe;
  spec.stderrMode = OutputMode::merge;
  auto p = systemProcessRunner().start(spec);
  ASSERT_TRUE(p);
  ASSERT_TRUE((*p)->writeStdin("one\n"));
  std::string seen;
  while (seen.find("got one\n") == std::string::npos) {
    auto chunk = (*p)->read(Context::withTimeout(Context::background(), 10s));
    ASSERT_TRUE(chunk);
    ASSERT_TRUE(chunk->has_value());
    seen += **chunk;
  }
  ASSERT_TRUE((*p)->writeStdin("two\n"));
  (*p)->closeStdin();
  auto r = (*p)->wait(Context::background());
  ASSERT_TRUE(r);
  EXPECT_EQ(seen + r->out, "got one\ngot two\nbye\n");
}

TEST(ProcessRunner, InterruptAndKillReachTheWholeGroup) {
  auto spec = shell("trap 'echo interrupted; exit 7' INT; sleep 30 & wait");
  spec.newProcessGroup = true;
  auto p = systemProcessRunner().start(spec);
  ASSERT_TRUE(p);
  std::this_thread::sleep_for(100ms);  // let the shell install its trap
  (*p)->interrupt();
  auto r = (*p)->wait(Context::withTimeout(Context::background(), 10s));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exitCode, 7);
  EXPECT_EQ(r->out, "interrupted\n");

  auto k = systemProcessRunner().start(shell("sleep 30"));
  ASSERT_TRUE(k);
  (*k)->kill();
  auto kr = (*k)->wait(Context::background());
  ASSERT_TRUE(kr);
  EXPECT_EQ(kr->signal, SIGKILL);
}

TEST(ProcessRunner, DetachedChildRunsInItsOwnSession) {
  zelko::testing::TempDir dir("zelko-detached");
  const std::string out = (dir / "sid").string();
  auto spec = shell("echo $$ $(ps -o sid= -p $$) > " + out + ".tmp; mv " + out + ".tmp " + out);
  auto pid = systemProcessRunner().startDetached(spec);
  ASSERT_TRUE(pid) << pid.error().message();
  std::string sid;
  zelko::testing::eventually([&] {
    std::ifstream in(out);
    std::getline(in, sid);
    return !sid.empty();
  }, 4s);
  // The reported pid is the program's own; it runs in a session that is not ours.
  std::istringstream fields(sid);
  int childPid = 0, childSid = 0;
  fields >> childPid >> childSid;
  EXPECT_EQ(childPid, *pid);
  EXPECT_NE(childSid, 0);
  EXPECT_NE(childSid, ::getsid(0));
}

TEST(LookPath, FollowsPathOrderAndWindowsExtensions) {
  const std::set<std::string> files = {"/b/docker", "/c/docker", R"(C:\bin\docker.exe)",
                                       R"(C:\tools\npm.cmd)", R"(C:\bin\tool.exe)"};
  auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  LookPathRules posix;
  LookPathRules windows{';', true, ".COM;.EXE;.BAT;.CMD"};
  struct Case {
    std::string name, path;
    const LookPathRules* rules;
    std::string want;  // empty: not found
  };
  const Case cases[] = {
      {"docker", "/a:/b:/c", &posix, "/b/docker"},
      {"docker", "/a", &posix, ""},
      {"/c/docker", "", &posix, "/c/docker"},
      {"docker", R"(C:\tools;C:\bin)", &windows, R"(C:\bin\docker.exe)"},
      {"npm", R"(C:\tools;C:\bin)", &windows, R"(C:\tools\npm.cmd)"},
      {"tool.exe", R"(C:\bin)", &windows, R"(C:\bin\tool.exe)"},
      {"tool", R"(C:\bin)", &windows, R"(C:\bin\tool.exe)"},
      {"tool.EXE", R"(C:\bin)", &windows, ""},  // has an extension: no other is tried
      {"", "/b", &posix, ""},
  };
  for (const auto& c : cases) {
    auto got = lookPathIn(c.name, c.path, *c.rules, exists);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace zelko
