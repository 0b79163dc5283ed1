#include "controller/trusted_gateway.h"

#include <gtest/gtest.h>

namespace zelko::controller {
namespace {

constexpr const char* invalid = "Controller gateway URL is invalid";
constexpr const char* needsHTTPS =
    "Controller connection requires HTTPS (HTTP is allowed only for loopback development)";

struct Case {
  const char* input;
  const char* want;       // the normalised URL, or nullptr when refused
  const char* wantError;  // the error when refused
};

TEST(TrustedGatewayURL, AcceptsHTTPSAndLoopbackHTTPOnly) {
  const Case cases[] = {
      {"HTTPS://Gateway.Example.com/", "https://Gateway.Example.com", nullptr},
      {"  https://gw.example.com/api///  ", "https://gw.example.com/api", nullptr},
      {"https://gw.example.com:8443", "https://gw.example.com:8443", nullptr},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", nullptr},
      {"http://localhost", "http://localhost", nullptr},
      {"HTTP://localhost:3000", "http://localhost:3000", nullptr},
      {"http://[::1]:9000/", "http://[::1]:9000", nullptr},
      {"http://[::1]", "http://[::1]", nullptr},
      {"https://[2001:db8::1]:443", "https://[2001:db8::1]:443", nullptr},
      {"https://gw.example.com/path?x=1", "https://gw.example.com/path?x=1", nullptr},
      {"http://LOCALHOST:8080", nullptr, needsHTTPS},
      {"http://Localhost", nullptr, needsHTTPS},
      {"http://gateway.example.com", nullptr, needsHTTPS},
      {"http://10.0.0.5:8080", nullptr, needsHTTPS},
      {"http://127.0.0.2", nullptr, needsHTTPS},
      {"http://localhost.example.com", nullptr, needsHTTPS},
      {"http://[::2]", nullptr, needsHTTPS},
      {"ftp://gw.example.com", nullptr, needsHTTPS},
      {"ws://localhost", nullptr, needsHTTPS},
      {"gw.example.com", nullptr, invalid},
      {"localhost:8080", nullptr, invalid},
      {"//gw.example.com", nullptr, invalid},
      {"https://", nullptr, invalid},
      {"https:///path", nullptr, invalid},
      {"https://gw.example.com:80a", nullptr, invalid},
      {"https://gw example.com", nullptr, invalid},
      {"https://gw.example.com/%zz", nullptr, invalid},
      {"http://[::1", nullptr, invalid},
      {"", nullptr, invalid},
      {"   ", nullptr, invalid},
      {"https:gw.example.com", nullptr, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = trustedGatewayURL(c.input);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.wantError);
    }
  }
}

}  // namespace
}  // namespace zelko::controller
