#include "controller/trusted_gateway.h"

#include <cctype>
#include <optional>

#include "common/text.h"

namespace zelko::controller {
namespace {

constexpr std::string_view invalidURL = "Controller gateway URL is invalid";
constexpr std::string_view requiresHTTPS =
    "Controller connection requires HTTPS (HTTP is allowed only for loopback development)";

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Every "%" starts a two-digit escape.
bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool validPort(std::string_view port) {
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validHostChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // an internationalised name
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

struct Parsed {
  std::string scheme;
  std::string authority;  // userinfo@host:port as written
  std::string hostname;   // without port and brackets
  std::string rest;       // path, query and fragment as written
};

std::optional<Parsed> parse(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  // The scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto scheme = s.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  auto after = s.substr(colon + 1);
  if (!startsWith(after, "//")) return std::nullopt;  // no authority, so no host
  after.remove_prefix(2);
  auto end = after.find_first_of("/?#");
  auto authority = after.substr(0, end);
  auto rest = end == std::string_view::npos ? std::string_view() : after.substr(end);

  auto hostport = authority;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (!validEscapes(authority.substr(0, at))) return std::nullopt;
    hostport = authority.substr(at + 1);
  }
  std::string_view hostname;
  if (startsWith(hostport, "[")) {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostname = hostport.substr(1, close - 1);
    auto tail = hostport.substr(close + 1);
    if (!tail.empty() && (tail[0] != ':' || !validPort(tail.substr(1)))) return std::nullopt;
    for (char c : hostname) {
      if (!isHex(c) && c != ':' && c != '.' && c != '%') return std::nullopt;
    }
  } else {
    auto portColon = hostport.rfind(':');
    hostname = hostport.substr(0, portColon);
    if (portColon != std::string_view::npos && !validPort(hostport.substr(portColon + 1))) return std::nullopt;
    for (char c : hostname) {
      if (!validHostChar(c)) return std::nullopt;
    }
    if (!validEscapes(hostname)) return std::nullopt;
  }
  if (hostname.empty()) return std::nullopt;

  auto fragment = rest.find('#');
  if (!validEscapes(rest.substr(0, fragment))) return std::nullopt;

  return Parsed{toLower(scheme), std::string(authority), std::string(hostname), std::string(rest)};
}

// The canonical text: the scheme in lower case and an empty fragment dropped; the rest
// as written.
std::string canonical(const Parsed& url) {
  std::string rest = url.rest;
  if (endsWith(rest, "#")) rest.pop_back();
  return url.scheme + "://" + url.authority + rest;
}

}  // namespace

Result<std::string> trustedGatewayURL(std::string_view text) {
  auto parsed = parse(trimSpace(text));
  if (!parsed) return fail(std::string(invalidURL));
  const bool trusted =
      parsed->scheme == "https" ||
      (parsed->scheme == "http" &&
       (parsed->hostname == "localhost" || parsed->hostname == "127.0.0.1" || parsed->hostname == "::1"));
  if (!trusted) return fail(std::string(requiresHTTPS));
  auto url = canonical(*parsed);
  while (endsWith(url, "/")) url.pop_back();
  return url;
}

}  // namespace zelko::controller
