#include "host/proxy_env.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "common/text.h"
#include "host/base64.h"

namespace zelko::host {
namespace {

std::string envFirst(const Env& env, std::string_view upper, std::string_view lower) {
  auto value = env.lookup(upper);
  if (!value || value->empty()) value = env.lookup(lower);
  return value.value_or("");
}

bool isLoopback(std::string_view host) {
  if (host == "localhost" || endsWith(host, ".localhost")) return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

// "%XX" escapes of a URL's user information.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

Result<ProxyEndpoint> parseProxy(std::string_view text) {
  std::string_view rest = trimSpace(text);
  std::string scheme = "http";
  if (auto sep = rest.find("://"); sep != std::string_view::npos) {
    scheme = toLower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
  }
  if (scheme != "http") return fail("proxy scheme " + quote(scheme) + " is not supported for WebSocket connections");
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ProxyEndpoint proxy;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    auto user = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    proxy.authorization = "Basic " + base64Encode(unescape(user));
  }
  std::string_view host = rest;
  std::string_view port = "80";
  if (startsWith(rest, "[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return fail("proxy URL " + quote(text) + " is invalid");
    host = rest.substr(1, close - 1);
    auto tail = rest.substr(close + 1);
    if (startsWith(tail, ":")) port = tail.substr(1);
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return fail("proxy URL " + quote(text) + " is invalid");
  }
  proxy.host = std::string(host);
  proxy.port = std::string(port);
  return proxy;
}

// True when entry is an address block ("10.0.0.0/8", "fd00::/8") that holds host, an
// address of the same family. nullopt when entry is not a block.
std::optional<bool> inAddressBlock(const std::string& entry, std::string_view host) {
  if (entry.find('/') == std::string::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  const bool isAddress = !ec;
  if (auto v4 = boost::asio::ip::make_network_v4(entry, ec); !ec) {
    return isAddress && address.is_v4() &&
           boost::asio::ip::make_network_v4(address.to_v4(), v4.prefix_length()).canonical() == v4.canonical();
  }
  if (auto v6 = boost::asio::ip::make_network_v6(entry, ec); !ec) {
    return isAddress && address.is_v6() &&
           boost::asio::ip::make_network_v6(address.to_v6(), v6.prefix_length()).canonical() == v6.canonical();
  }
  return false;  // a malformed block names nothing
}

}  // namespace

bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port) {
  const std::string target = toLower(host);
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    auto end = noProxy.find(',', start);
    if (end == std::string_view::npos) end = noProxy.size();
    std::string entry = toLower(trimSpace(noProxy.substr(start, end - start)));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string entryPort;
    if (startsWith(entry, "[")) {
      auto close = entry.find(']');
      if (close != std::string::npos) {
        if (close + 1 < entry.size() && entry[close + 1] == ':') entryPort = entry.substr(close + 2);
        entry = entry.substr(1, close - 1);
      }
    } else if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
      entryPort = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!entryPort.empty() && entryPort != port) continue;
    if (auto inBlock = inAddressBlock(entry, target)) {
      if (*inBlock) return true;
      continue;
    }
    if (startsWith(entry, ".")) {
      // ".example.com" names the subdomains only.
      if (endsWith(target, entry)) return true;
      continue;
    }
    if (target == entry || endsWith(target, "." + entry)) return true;
  }
  return false;
}

Result<std::optional<ProxyEndpoint>> proxyForWebSocket(const Env& env, bool secure, std::string_view host,
                                                       std::string_view port) {
  if (isLoopback(host)) return std::optional<ProxyEndpoint>();
  const std::string setting =
      secure ? envFirst(env, "HTTPS_PROXY", "https_proxy") : envFirst(env, "HTTP_PROXY", "http_proxy");
  if (trimSpace(setting).empty()) return std::optional<ProxyEndpoint>();
  if (noProxyMatches(envFirst(env, "NO_PROXY", "no_proxy"), host, port)) return std::optional<ProxyEndpoint>();
  auto proxy = parseProxy(setting);
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<ProxyEndpoint>(*proxy);
}

}  // namespace zelko::host
