#include "controller/client_mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zelko::controller {
namespace {

TEST(ControllerMode, MapsRoleWordsToModes) {
  struct Case {
    const char* role;
    const char* mode;
    const char* display;
    std::optional<std::string> frontend;
  };
  const Case cases[] = {
      {"investor", "investor", "Investor", "http://localhost:8090"},
      {"Enterprise", "enterprise", "Enterprise", "http://localhost:8090"},
      {"administrator", "administrator", "Administrator", "http://localhost:8090"},
      {"  Admin \t", "administrator", "Administrator", "http://localhost:8090"},
      {"developer", "developer", "Developer", "http://localhost:8080"},
      {"PROFESSIONAL", "professional", "Professional", "http://localhost:8080"},
      {"pro", "professional", "Professional", "http://localhost:8080"},
      {"user", "", "Not verified", std::nullopt},
      {"", "", "Not verified", std::nullopt},
      {"admins", "", "Not verified", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    auto mode = controllerMode(c.role);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(userModeDisplayName(mode), c.display);
    EXPECT_EQ(userModeServerFrontend(mode), c.frontend);
  }
}

TEST(CurrentControllerMode, ReadersAlwaysSeeAPairThatWasWritten) {
  setCurrentControllerMode("", false);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto s = currentControllerMode();
        // The writer only ever stores ("developer", true) and ("", false).
        if ((s.mode == "developer") != s.verified) ++torn;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    if (i % 2) setCurrentControllerMode("developer", true);
    else setCurrentControllerMode("", false);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  setCurrentControllerMode("", false);
}

}  // namespace
}  // namespace zelko::controller
