// Plain http:// base URLs only towards loopback: a name under .localhost is one only when
// the resolver sends it to loopback addresses alone.
#include <gtest/gtest.h>

#include "proxy/url.h"

namespace zelko::proxy {
namespace {

TEST(BaseUrl, PlainHttpOnlyForHostsThatAreLoopback) {
  struct Case {
    const char* url;
    std::vector<std::string> resolvesTo;  // for names under .localhost
    bool accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8000/v1", {}, true},
      {"http://127.9.9.9", {}, true},
      {"http://[::1]:80", {}, true},
      {"http://localhost:1234", {}, true},
      {"http://LOCALHOST", {}, true},
      {"http://api.localhost", {"127.0.0.1"}, true},
      {"http://api.localhost", {"127.0.0.1", "::1"}, true},
      {"http://api.localhost", {"127.0.0.1", "203.0.113.7"}, false},
      {"http://api.localhost", {"203.0.113.7"}, false},
      {"http://api.localhost", {}, false},  // does not resolve
      {"http://evil.localhost.example.com", {"127.0.0.1"}, false},
      {"http://10.0.0.1", {}, false},
      {"https://api.example.com", {}, true},
  };
  for (const auto& c : cases) {
    int asked = 0;
    HostResolver resolver = [&](std::string_view host) {
      ++asked;
      EXPECT_EQ(host, "api.localhost");
      return c.resolvesTo;
    };
    auto parsed = parseBaseUrl(c.url, resolver);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.url << " via " << ::testing::PrintToString(c.resolvesTo);
    EXPECT_EQ(asked, std::string_view(c.url).ends_with(".localhost") ? 1 : 0) << c.url;
  }
}

TEST(BaseUrl, TheSystemResolverDecidesForLocalhostNamesByDefault) {
  // This machine's resolver: whatever it answers for the name, an address outside
  // loopback (or none) refuses it.
  const auto addresses = resolveHostAddresses("zelko-test-name.localhost");
  bool allLoopback = !addresses.empty();
  for (const auto& a : addresses) allLoopback &= isLoopbackHost(a);
  EXPECT_EQ(parseBaseUrl("http://zelko-test-name.localhost").has_value(), allLoopback);
}

}  // namespace
}  // namespace zelko::proxy
