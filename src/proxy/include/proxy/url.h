#pragma once
// Upstream base URLs: "http://" is allowed only towards loopback, so that provider keys
// never cross a network in the clear.
#include <string>
#include <string_view>

#include "common/error.h"

namespace zelko::proxy {

struct BaseUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::string port;  // always set ("443", "80" or the given one)
  std::string path;  // without a trailing "/"; may be empty
  // "host:port" or "[v6]:port" as a Host header and a pool key.
  std::string authority() const;
  std::string origin() const;  // "https://host:port"
};

Result<BaseUrl> parseBaseUrl(std::string_view url);

// 127.0.0.0/8, ::1, "localhost".
bool isLoopbackHost(std::string_view host);

}  // namespace zelko::proxy
