// Where the tunnel goes: registry host and ports, and the owner id from the gateway.
#include <gtest/gtest.h>

#include "bridge/tunnel_config.h"
#include "test_gateway/test_gateway.h"

namespace zelko::bridge {
namespace {

using testsupport::ScriptedResponse;
using testsupport::TestGateway;

TEST(TunnelPortFromEnv, FallsBackToTheDefaultForAnythingButAPort) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t want;
  } cases[] = {
      {std::nullopt, 13003}, {"", 13003},        {"0", 13003},      {"-5", 13003},    {"word", 13003},
      {"   ", 13003},        {" 14000 ", 14000}, {"14000", 14000},  {"\t80\n", 80},   {"65535", 65535},
      {"65536", 13003},      {"99999999999999999999", 13003},      {"12ab", 13003}, {"1.5", 13003},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> vars;
    if (c.value) vars["TUNNEL_REGISTRY_CONTROL_PORT"] = *c.value;
    EXPECT_EQ(tunnelPortFromEnv("TUNNEL_REGISTRY_CONTROL_PORT", 13003, Env::fromMap(vars)), c.want)
        << (c.value ? *c.value : "(unset)");
  }
}

TEST(TunnelHostFromGatewayURL, TakesTheHostName) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://gw.example.com", "gw.example.com"},
      {"https://gw.example.com:8443", "gw.example.com"},
      {"https://gw.example.com/api/v1", "gw.example.com"},
      {"https://gw.example.com?team=a:b", "gw.example.com"},
      {"https://gw.example.com#top", "gw.example.com"},
      {"http://127.0.0.1:8080", "127.0.0.1"},
      {"gw.example.com:9000/x", "gw.example.com"},
      {"gw.example.com/x:y", "gw.example.com"},
      {"https://[::1]:8443", "::1"},
      {"https://user@gw.example.com", "gw.example.com"},
  };
  for (const auto& c : cases) {
    auto host = tunnelHostFromGatewayURL(c.url);
    ASSERT_TRUE(host) << c.url << ": " << host.error().message();
    EXPECT_EQ(*host, c.host) << c.url;
  }
  for (const char* url : {"", "https://", "https://:8443", ":8443", "/path", "https://[::1"}) {
    auto host = tunnelHostFromGatewayURL(url);
    ASSERT_FALSE(host) << url;
    EXPECT_EQ(host.error().message(), std::string("could not resolve tunnel host from gateway URL \"") + url + "\"");
  }
}

TEST(JoinHostPort, BracketsIPv6Hosts) {
  EXPECT_EQ(joinHostPort("gw.example.com", 13003), "gw.example.com:13003");
  EXPECT_EQ(joinHostPort("::1", 13004), "[::1]:13004");
}

class ResolveTunnelConfig : public ::testing::Test {
 protected:
  Context ctx = Context::withTimeout(Context::background(), std::chrono::seconds(20));
  TestGateway gateway;
  std::map<std::string, std::string, std::less<>> vars;

  Result<TunnelBridgeConfig> resolve(const std::string& token = "tok") {
    return resolveTunnelBridgeConfig(ctx, gateway.baseURL() + "/", token, "127.0.0.1:4100", net::defaultHttpClient(),
                                     Env::fromMap(vars));
  }
};

TEST_F(ResolveTunnelConfig, TakesTheFirstOwnerKeyThatIsNotBlank) {
  struct Case {
    nlohmann::json me;
    const char* devId;
  } cases[] = {
      {{{"wallet_address", ""}, {"address", " "}, {"user_id", "u1"}, {"id", "i1"}}, "u1"},
      {{{"wallet_address", " w1 "}, {"user_id", "u1"}}, "w1"},
      {{{"address", "a1"}, {"id", "i1"}}, "a1"},
      {{{"id", "\ti1"}, {"role", "developer"}}, "i1"},
      {{{"wallet_address", nullptr}, {"id", "i1"}}, "i1"},
  };
  for (const auto& c : cases) {
    gateway.addAccount("tok", c.me);
    auto config = resolve();
    ASSERT_TRUE(config) << c.me.dump() << ": " << config.error().message();
    EXPECT_EQ(config->devId, c.devId) << c.me.dump();
  }
  auto seen = gateway.requests("GET", "/api/auth/me");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
}

TEST_F(ResolveTunnelConfig, FillsEveryFieldAndReadsThePortsAtEachCall) {
  gateway.addAccount("tok", {{"user_id", "u1"}});
  auto config = resolve();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->controlAddr, "127.0.0.1:13003");
  EXPECT_EQ(config->relayAddr, "127.0.0.1:13004");
  EXPECT_EQ(config->authToken, "tok");
  EXPECT_EQ(config->localAddr, "127.0.0.1:4100");

  vars["TUNNEL_REGISTRY_CONTROL_PORT"] = " 14000 ";
  vars["TUNNEL_REGISTRY_PUBLIC_RELAY_PORT"] = "14001";
  config = resolve();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->controlAddr, "127.0.0.1:14000");
  EXPECT_EQ(config->relayAddr, "127.0.0.1:14001");
}

TEST_F(ResolveTunnelConfig, Failures) {
  gateway.addAccount("no-owner", {{"wallet_address", " "}, {"role", "developer"}});
  gateway.addAccount("bad-type", {{"wallet_address", 12}});
  auto config = resolve("no-owner");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "Controller identity has no stable owner id");

  config = resolve("unknown-token");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "resolve Controller identity for model bridge: Controller returned 401 Unauthorized");

  config = resolve("bad-type");
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().message().starts_with("resolve Controller identity for model bridge: decode Controller response: "))
      << config.error().message();

  // An untrusted gateway is refused before anything is sent.
  const auto before = gateway.requests().size();
  config = resolveTunnelBridgeConfig(ctx, "http://gw.example.com", "tok", "127.0.0.1:1", net::defaultHttpClient(),
                                     Env::fromMap({}));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(),
            "Controller connection requires HTTPS (HTTP is allowed only for loopback development)");
  EXPECT_EQ(gateway.requests().size(), before);
}

}  // namespace
}  // namespace zelko::bridge
