// Waiting for the health endpoint: dots, their line breaks and the time limit.
#include <gtest/gtest.h>

#include "server/health.h"
#include "test_support/deploy_fixture.h"

namespace zelko::server {
namespace {

using namespace zelko::testing;
using namespace std::chrono_literals;

class HealthWait : public DeployFixture {};

TEST_F(HealthWait, DotsUntilTwoHundred) {
  answers = {503, 503, 200};
  ASSERT_TRUE(waitForHealth("http://localhost:9/health", 120s, s));
  EXPECT_EQ(out(), "..\n");
  EXPECT_EQ(urls.size(), 3u);
}

TEST_F(HealthWait, ImmediateSuccessWritesNothing) {
  answers = {200};
  ASSERT_TRUE(waitForHealth("http://h/health", 10s, s));
  EXPECT_EQ(out(), "");
}

TEST_F(HealthWait, RefusedUntilTheLimit) {
  answers = {-1};
  auto st = waitForHealth("http://localhost:9/health", 10s, s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "health check at http://localhost:9/health did not return 200 within 10s");
  EXPECT_EQ(out(), ".....\n");
}

TEST_F(HealthWait, LongWaitBreaksTheDotsLineEverySixty) {
  answers = {404};
  ASSERT_FALSE(waitForHealth("http://h/health", 122s, s));
  EXPECT_EQ(out(), std::string(60, '.') + "\n.\n");
}

TEST_F(HealthWait, QuietWritesNoDots) {
  opts.quiet = true;
  answers = {503, 200};
  ASSERT_TRUE(waitForHealth("http://h/health", 10s, s));
  answers = {-1};
  ASSERT_FALSE(waitForHealth("http://h/health", 10s, s));
  EXPECT_EQ(out(), "");
}

}  // namespace
}  // namespace zelko::server
