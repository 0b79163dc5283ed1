#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/context.h"
#include "common/error.h"

using namespace std::chrono_literals;

namespace zelko {
namespace {

TEST(Error, WrapsWithColonAndKeepsTheCauseInspectable) {
  Error root("exit status 3", ErrorKind::exitStatus, 3);
  Error mid = Error::wrap("docker pull", root);
  Error top = Error::wrap("update", mid);
  EXPECT_EQ(top.message(), "update: docker pull: exit status 3");
  EXPECT_TRUE(top.is(ErrorKind::exitStatus));
  EXPECT_FALSE(top.is(ErrorKind::canceled));
  ASSERT_NE(top.find(ErrorKind::exitStatus), nullptr);
  EXPECT_EQ(top.find(ErrorKind::exitStatus)->code(), 3);
  EXPECT_EQ(top.root().message(), "exit status 3");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), "docker pull: exit status 3");
}

TEST(Error, FromErrnoMapsTheCommonKinds) {
  EXPECT_TRUE(errnoError("open x", ENOENT).is(ErrorKind::notFound));
  EXPECT_TRUE(errnoError("open x", EACCES).is(ErrorKind::permission));
  EXPECT_EQ(errnoError("open x", ENOENT).message(), "open x: No such file or directory");
}

TEST(Context, CancellingAParentEndsItsChildrenButNotTheOtherWay) {
  auto parent = Context::withCancel(Context::background());
  auto child = Context::withCancel(parent);
  auto grandchild = Context::withTimeout(child, 1h);
  child.cancel();
  EXPECT_FALSE(parent.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  ASSERT_TRUE(grandchild.err());
  EXPECT_TRUE(grandchild.err()->is(ErrorKind::canceled));
  EXPECT_EQ(grandchild.err()->message(), "context canceled");
  EXPECT_FALSE(Context::background().done());
  // The shared background context cannot be cancelled by one of its users.
  Context::background().cancel();
  EXPECT_FALSE(Context::background().done());
  EXPECT_FALSE(Context::withCancel(Context::background()).done());
}

TEST(Context, DeadlinePassesAndChildrenInheritTheEarlierOne) {
  auto parent = Context::withTimeout(Context::background(), 20ms);
  auto child = Context::withTimeout(parent, 1h);
  ASSERT_TRUE(child.deadline());
  EXPECT_EQ(*child.deadline(), *parent.deadline());
  EXPECT_FALSE(child.sleepFor(1h));
  ASSERT_TRUE(child.err());
  EXPECT_TRUE(child.err()->is(ErrorKind::deadlineExceeded));
  EXPECT_EQ(child.err()->message(), "context deadline exceeded");
  EXPECT_EQ(child.remaining(), Context::Clock::duration::zero());
}

TEST(Context, SleepWakesOnCancelFromAnotherThreadAndCallbacksRunOnce) {
  auto ctx = Context::withCancel(Context::background());
  std::atomic<int> calls{0};
  auto reg = ctx.onDone([&] { ++calls; });
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    ctx.cancel();
    ctx.cancel();
  });
  EXPECT_FALSE(ctx.sleepFor(1h));
  canceller.join();
  EXPECT_EQ(calls.load(), 1);
  // Registering on a finished context runs the callback at once.
  auto late = ctx.onDone([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, UnregisteredCallbacksDoNotRun) {
  auto ctx = Context::withCancel(Context::background());
  bool ran = false;
  { auto reg = ctx.onDone([&] { ran = true; }); }
  ctx.cancel();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(Context::withCancel(Context::background()).sleepFor(1ms));
}

}  // namespace
}  // namespace zelko
