// A registry that asks for relays without end: the bridge holds at most its cap, with
// descriptors and memory flat however many more it is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/tunnel_bridge.h"
#include "tunnel_registry/tunnel_registry.h"

namespace zelko::bridge {
namespace {

using testsupport::EchoServer;
using testsupport::TunnelRegistry;

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::size_t residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

TEST(TunnelFlood, RelaysStopAtTheCapAndHoldNoMoreAfterwards) {
  TunnelRegistry registry;
  EchoServer model;
  std::atomic<bool> connected{false};
  TunnelBridge bridge({registry.controlAddr(), registry.relayAddr(), "flood", "token", model.addr()},
                      [&](const std::string& line) { connected = connected || line == "Model bridge tunnel connected"; });
  bridge.Start();
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return connected.load(); }));
  const TunnelTimings defaults;
  const std::size_t baseline = openDescriptors();

  auto flood = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) ASSERT_TRUE(registry.requestRelay("t" + std::to_string(i)));
  };
  flood(0, 1000);
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry& r) {
    return bridge.relayCounts().refused == 1000 - defaults.maxRelays && r.openRelays() == defaults.maxRelays;
  }, std::chrono::seconds(30)));
  // Each relay: two sockets in the bridge, and here the registry's end and the model's.
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return model.connections() == defaults.maxRelays; },
                                 std::chrono::seconds(30)));
  const std::size_t atCap = openDescriptors();
  EXPECT_LE(atCap, baseline + 4 * defaults.maxRelays + 16);
  const std::size_t residentAtCap = residentKiB();

  flood(1000, 4000);
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return bridge.relayCounts().refused == 5000 - defaults.maxRelays; },
                                 std::chrono::seconds(30)));
  EXPECT_EQ(bridge.relayCounts().open, defaults.maxRelays);
  EXPECT_EQ(registry.relayConnections(), defaults.maxRelays);
  EXPECT_LE(openDescriptors(), atCap + 4);
  // The refusals cost nothing that stays (the registry's own record of its lines aside).
  EXPECT_LE(residentKiB(), residentAtCap + 8 * 1024);
}

}  // namespace
}  // namespace zelko::bridge
