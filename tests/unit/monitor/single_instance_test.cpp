// One monitor per user session: a second launch asks the first to come forward and
// ends; a socket left by a monitor that was killed is taken over.
#include <gtest/gtest.h>

#include <future>

#include "monitor/single_instance.h"
#include "support.h"

namespace zelko::monitor {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, ASecondLaunchRaisesTheFirstAndEnds) {
  test::TempDir dir;
  const QString name = QString::fromStdString((dir.path() / "monitor.sock").string());
  auto first = SingleInstance::claim(name, 2s);
  ASSERT_NE(first, nullptr);
  int raised = 0;
  first->onRaise([&] { ++raised; });
  // The later launches are other threads here; the first answers on this one's loop.
  auto ask = std::async(std::launch::async, [&] { return askRunningMonitor(name, 5s); });
  ASSERT_TRUE(test::pumpUntil([&] { return ask.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_TRUE(ask.get());
  auto second = std::async(std::launch::async, [&] { return SingleInstance::claim(name, 5s) == nullptr; });
  ASSERT_TRUE(test::pumpUntil([&] { return second.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_TRUE(second.get());
  EXPECT_EQ(raised, 2);
}

TEST(SingleInstance, ALeftoverSocketIsTakenOverAndNobodyAnswersAfterTheEnd) {
  test::TempDir dir;
  const auto path = dir.path() / "monitor.sock";
  const QString name = QString::fromStdString(path.string());
  std::ofstream(path) << "left by a killed monitor";
  auto first = SingleInstance::claim(name, 1s);
  ASSERT_NE(first, nullptr);
  auto ask = std::async(std::launch::async, [&] { return askRunningMonitor(name, 5s); });
  ASSERT_TRUE(test::pumpUntil([&] { return ask.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_TRUE(ask.get());
  first.reset();
  EXPECT_FALSE(askRunningMonitor(name, 500ms));
}

TEST(SingleInstance, TheNameFollowsTheConfigurationFolder) {
  const auto a = monitorSocketName(Env::fromMap({{"XDG_CONFIG_HOME", "/a"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}));
  const auto b = monitorSocketName(Env::fromMap({{"XDG_CONFIG_HOME", "/b"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}));
  EXPECT_TRUE(a.startsWith("/run/user/1/zelko-client-monitor-")) << a.toStdString();
  EXPECT_NE(a, b);
  EXPECT_EQ(a, monitorSocketName(Env::fromMap({{"XDG_CONFIG_HOME", "/a"}, {"XDG_RUNTIME_DIR", "/run/user/1"}})));
  EXPECT_TRUE(monitorSocketName(Env::fromMap({{"HOME", "/home/u"}})).startsWith("zelko-client-monitor-"));
}

}  // namespace
}  // namespace zelko::monitor
