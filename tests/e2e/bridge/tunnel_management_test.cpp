// Through the tunnel every client reaches the model bridge from loopback; the management
// API must still see it for the remote client it is.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "bridge/tunnel_bridge.h"
#include "common/context.h"
#include "proxy/bcrypt.h"
#include "proxy/config.h"
#include "proxy/service.h"
#include "test_support/eventually.h"
#include "test_support/loopback.h"
#include "test_support/temp_dir.h"
#include "tunnel_registry/tunnel_registry.h"

namespace zelko::bridge {
namespace {

using namespace std::chrono_literals;
using testsupport::TunnelRegistry;

constexpr const char* managementKey = "cpa_TunnelManagementKey0123456789";

// One request on a new connection to port, and the status of its answer (0: none).
int statusOf(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  while (answer.find("\r\n") == std::string::npos) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

TEST(TunnelManagement, TheManagementApiRefusesClientsRelayedThroughTheTunnel) {
  zelko::testing::TempDir dir;
  proxy::Config config = proxy::defaultConfig();
  config.host = "127.0.0.1";
  config.port = zelko::testing::freePort();
  auto hash = proxy::bcryptHash(managementKey, 4);
  ASSERT_TRUE(hash);
  config.remoteManagement.secretKey = *hash;
  auto service = proxy::Service::build(config, dir / "config.yaml");
  ASSERT_TRUE(service) << service.error().message();
  auto ctx = Context::withCancel(Context::background());
  std::thread serving([&] { (void)(*service)->run(ctx); });
  ASSERT_TRUE(zelko::testing::eventually([&] { return zelko::testing::loopbackAnswers(config.port); }, 10s));

  TunnelRegistry registry;
  std::atomic<bool> connected{false};
  TunnelBridge bridge({registry.controlAddr(), registry.relayAddr(), "owner", "token",
                       "127.0.0.1:" + std::to_string(config.port)},
                      [&](const std::string& line) { connected = connected || line == "Model bridge tunnel connected"; });
  bridge.Start();
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return connected.load(); }));

  const std::string management = std::string("GET /v0/management/config HTTP/1.1\r\nHost: x\r\nX-Management-Key: ") +
                                 managementKey + "\r\nConnection: close\r\n\r\n";
  const std::string wrong = "GET /v0/management/config HTTP/1.1\r\nHost: x\r\nX-Management-Key: cpa_guess\r\n"
                            "Connection: close\r\n\r\n";
  EXPECT_EQ(statusOf(registry.publicPort(), management), 403) << "a remote client with the key";
  // Guesses through the tunnel never reach the key check, so they cost the desktop nothing.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(statusOf(registry.publicPort(), wrong), 403);
  EXPECT_EQ(statusOf(static_cast<std::uint16_t>(config.port), management), 200) << "the desktop's own tools";
  // Model requests come through as before.
  EXPECT_EQ(statusOf(registry.publicPort(), "GET /v1/models HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), 200);

  ctx.cancel();
  serving.join();
}

}  // namespace
}  // namespace zelko::bridge
