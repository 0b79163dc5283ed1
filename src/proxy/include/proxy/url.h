#pragma once
// Upstream base URLs: "http://" is allowed only towards loopback, so that provider keys
// never cross a network in the clear.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// The addresses a host name resolves to, as text; empty when it does not resolve.
using HostResolver = std::function<std::vector<std::string>(std::string_view host)>;
std::vector<std::string> resolveHostAddresses(std::string_view host);

// An empty resolver is the system's (resolveHostAddresses).
Result<BaseUrl> parseBaseUrl(std::string_view url, const HostResolver& resolve = {});

// 127.0.0.0/8, ::1, "localhost", and a name under ".localhost" whose addresses (through
// resolve, or the system's resolver when it is empty) are all loopback ones.
bool isLoopbackHost(std::string_view host, const HostResolver& resolve = {});

}  // namespace zelko::proxy
