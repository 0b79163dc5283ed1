#include "http_target.h"

#include "common/text.h"
#include "net/plain_http_client.h"

namespace zelko::net {

std::optional<HttpTarget> parseHttpURL(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size() || toLower(url.substr(0, scheme.size())) != scheme) return std::nullopt;
  auto rest = url.substr(scheme.size());
  const auto end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, end);
  auto path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  HttpTarget t;
  t.hostHeader = std::string(authority);
  std::string_view portText;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    t.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    t.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (t.host.empty()) return std::nullopt;
  if (!portText.empty()) {
    if (portText.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    t.port = port;
  }
  t.path = path.empty() || path.front() == '?' ? "/" + std::string(path) : std::string(path);
  return t;
}

bool isLoopbackHost(std::string_view host) {
  const auto h = toLower(host);
  return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

bool isLoopbackHttpURL(std::string_view url) {
  const auto target = parseHttpURL(url);
  return target && isLoopbackHost(target->host);
}

}  // namespace zelko::net
