// The management key's guard against guessing: checks that run count, bcrypt runs a few
// at a time, the loopback block is one client, and clients relayed through the tunnel
// are remote ones with a count of their own.
#include <future>

#include "common/relayed_peers.h"
#include "proxy_fixture.h"

namespace zelko::proxy::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* managementKey = kTestManagementKey;

class ManagementGuard : public ::testing::Test {
 protected:
  ManagementGuard() {
    config = defaultConfig();
    // A hash that takes a while to check, so that guesses overlap.
    auto hash = bcryptHash(managementKey, 8);
    EXPECT_TRUE(hash);
    config.remoteManagement.secretKey = *hash;
  }
  RunningProxy& start() {
    ServiceOptions options = RunningProxy::fastOptions();
    options.managementFailureDelay = 1ms;
    options.managementMaxFailures = 10;
    proxy = std::make_unique<RunningProxy>(config, dir.path(), options);
    EXPECT_EQ(proxy->buildError(), "");
    return *proxy;
  }
  static std::vector<std::pair<std::string, std::string>> key(const std::string& k = managementKey) {
    return {{"X-Management-Key", k}};
  }

  testing::TempDir dir;
  Config config;
  std::unique_ptr<RunningProxy> proxy;
};

// One management request on a fresh connection from a loopback address.
Reply fromLoopback(const std::string& address, int port, const std::string& k) {
  Client client(port, address);
  return client.get("/v0/management/config", {{"X-Management-Key", k}});
}

TEST_F(ManagementGuard, ConcurrentWrongKeysGetNoMoreChecksThanTheLockoutAllows) {
  const int port = start().port();
  std::vector<std::future<int>> guesses;
  for (int i = 0; i < 60; ++i) {
    guesses.push_back(std::async(std::launch::async, [&, i] {
      return fromLoopback("127.0.0.1", port, "cpa_wrong" + std::to_string(i)).status;
    }));
  }
  int checked = 0, refused = 0;
  for (auto& g : guesses) {
    const int status = g.get();
    checked += status == 401;
    refused += status == 429 || status == 503;
  }
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, 10) << "every guess ran bcrypt";
  EXPECT_EQ(checked + refused, 60);
  // Guesses refused before bcrypt cost the address nothing more: the right key still
  // works until the wrong ones checked reach the lockout.
  if (checked < 10) {
    EXPECT_EQ(fromLoopback("127.0.0.1", port, managementKey).status, 200);
  }
}

TEST_F(ManagementGuard, EveryLoopbackAddressSharesOneCount) {
  const int port = start().port();
  for (int i = 0; i < 10; ++i) {
    const std::string address = "127.0.0." + std::to_string(2 + i);
    EXPECT_EQ(fromLoopback(address, port, "cpa_wrong").status, 401) << address;
  }
  EXPECT_EQ(fromLoopback("127.0.0.200", port, managementKey).status, 429);
}

// A connection that the tunnel bridge would have opened for a remote client: its local
// endpoint is marked before it sends anything.
class RelayedClient {
 public:
  explicit RelayedClient(int port) : client_(port) {
    const auto here = client_.socket().local_endpoint();
    mark_ = RelayedPeerMark(here.address().to_string(), here.port());
  }
  Client& operator*() { return client_; }
  Client* operator->() { return &client_; }

 private:
  Client client_;
  RelayedPeerMark mark_;
};

TEST_F(ManagementGuard, ClientsRelayedThroughTheTunnelAreRemoteClients) {
  const int port = start().port();
  {
    RelayedClient relayed(port);
    auto r = relayed->get("/v0/management/config", key());
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_NE(r.body.find("tunnel"), std::string::npos) << r.body;
    // Model requests through the tunnel are served as before.
    EXPECT_EQ(relayed->get("/v1/models").status, 200);
  }
  Client local(port);
  EXPECT_EQ(local.get("/v0/management/config", key()).status, 200);
  // The mark went with the relay: the same kind of connection is local again.
  Client after(port);
  EXPECT_EQ(after.get("/v0/management/config", key()).status, 200);
}

TEST_F(ManagementGuard, WrongKeysThroughTheTunnelNeverLockOutLocalTools) {
  config.remoteManagement.allowRemote = true;
  const int port = start().port();
  for (int i = 0; i < 12; ++i) {
    RelayedClient relayed(port);
    const int status = relayed->get("/v0/management/config", key("cpa_wrong")).status;
    EXPECT_EQ(status, i < 10 ? 401 : 429) << i;
  }
  {
    RelayedClient relayed(port);
    EXPECT_EQ(relayed->get("/v0/management/config", key()).status, 429) << "the tunnel's own count is spent";
  }
  Client local(port);
  EXPECT_EQ(local.get("/v0/management/config", key()).status, 200) << "the desktop's tools are not locked out";
}

}  // namespace
}  // namespace zelko::proxy::test
