#include "upstream_head.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

namespace zelko::proxy::detail {
namespace {

// A name Beast knows has its field code, so only the names it does not know are compared
// as text.
bool dropFromClientRequest(http::field code, std::string_view name, bool translated) {
  if (isHopByHop(code)) return true;
  switch (code) {
    case http::field::host:
    case http::field::content_length:
    case http::field::expect:
    case http::field::authorization:
    case http::field::cookie:
      return true;
    // A translated answer is read by us, so it must come uncompressed.
    case http::field::accept_encoding:
    case http::field::content_type:
      return translated;
    case http::field::unknown:
      break;
    default:
      return false;
  }
  for (std::string_view n : {"x-api-key", "x-goog-api-key", "x-management-key"}) {
    if (ieq(n, name)) return true;
  }
  // The client's own shape headers mean nothing to the other provider.
  if (translated) {
    for (std::string_view n : {"anthropic-version", "anthropic-beta", "openai-beta"}) {
      if (ieq(n, name)) return true;
    }
    if (name.size() > 9 && ieq(name.substr(0, 9), "x-stainle")) return true;
  }
  return false;
}

// Headers that frame the request on the wire; only the proxy writes them.
bool isFraming(std::string_view name) { return isHopByHop(name) || ieq(name, "host") || ieq(name, "content-length"); }

bool namedIn(const std::map<std::string, std::string>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ieq(h.first, name); });
}

// Every header of every request passes here: one growth check per line, not five.
void addLine(std::string& out, std::string_view name, std::string_view valuePrefix, std::string_view value) {
  const std::size_t at = out.size();
  // The size handed to the writer may be more than asked (the string's new capacity): the
  // length is where the writing ended.
  out.resize_and_overwrite(at + name.size() + 2 + valuePrefix.size() + value.size() + 2, [&](char* start, std::size_t) {
    char* p = start + at;
    p = std::copy(name.begin(), name.end(), p);
    *p++ = ':';
    *p++ = ' ';
    p = std::copy(valuePrefix.begin(), valuePrefix.end(), p);
    p = std::copy(value.begin(), value.end(), p);
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<std::size_t>(p - start);
  });
}

}  // namespace

bool isHopByHop(http::field code) {
  switch (code) {
    case http::field::connection:
    case http::field::keep_alive:
    case http::field::proxy_connection:
    case http::field::proxy_authenticate:
    case http::field::proxy_authorization:
    case http::field::te:
    case http::field::trailer:
    case http::field::transfer_encoding:
    case http::field::upgrade:
      return true;
    default:
      return false;
  }
}

bool isHopByHop(std::string_view name) {
  static constexpr std::array<std::string_view, 9> names{"connection", "keep-alive", "proxy-connection",
                                                          "proxy-authenticate", "proxy-authorization", "te",
                                                          "trailer", "transfer-encoding", "upgrade"};
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return ieq(n, name); });
}

void appendQueryWithoutKey(std::string& out, std::string_view target, bool forceSse) {
  const size_t q = target.find('?');
  bool first = true;
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
      const size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      // By the decoded name, as the client's key was found: "k%65y=" is "key=" too.
      if (!queryNameIs(pair, "key") && !(forceSse && queryNameIs(pair, "alt"))) {
        out += first ? '?' : '&';
        out += pair;
        first = false;
      }
      if (amp == std::string_view::npos) break;
      query = query.substr(amp + 1);
    }
  }
  if (forceSse) out += first ? "?alt=sse" : "&alt=sse";
}

void writeUpstreamHead(std::string& out, http::verb method, std::string_view target, const Request& req,
                       const Snapshot& snap, const Target& t, bool translated, std::size_t bodySize) {
  const Account& a = *t.account;
  const auto& own = a.headers;
  out.clear();
  out.append(sv(http::to_string(method)));
  out += ' ';
  out.append(target);
  out.append(" HTTP/1.1\r\n");

  bool clientUserAgent = false;
  bool clientAnthropicVersion = false;
  for (const auto& f : req) {
    const auto code = f.name();
    const auto name = sv(f.name_string());
    if (dropFromClientRequest(code, name, translated)) continue;
    clientUserAgent |= code == http::field::user_agent;
    clientAnthropicVersion |= code == http::field::unknown && ieq(name, "anthropic-version");
    if (!own.empty() && namedIn(own, name)) continue;
    addLine(out, name, {}, sv(f.value()));
  }
  auto add = [&](std::string_view name, std::string_view prefix, std::string_view value) {
    if (own.empty() || !namedIn(own, name)) addLine(out, name, prefix, value);
  };
  if (translated) add("Content-Type", {}, "application/json");
  switch (shapeOf(a.type)) {
    case Shape::openai:
      add("Authorization", "Bearer ", *t.key);
      if (a.type == ProviderType::codex && !snap.config.codexHeaderDefaults.userAgent.empty() && !clientUserAgent)
        add("User-Agent", {}, snap.config.codexHeaderDefaults.userAgent);
      break;
    case Shape::claude:
      add("x-api-key", {}, *t.key);
      if (!clientAnthropicVersion) add("anthropic-version", {}, "2023-06-01");
      if (!snap.config.claudeHeaderDefaults.userAgent.empty() && !clientUserAgent)
        add("User-Agent", {}, snap.config.claudeHeaderDefaults.userAgent);
      break;
    case Shape::gemini:
      add("x-goog-api-key", {}, *t.key);
      break;
  }
  for (auto it = own.begin(); it != own.end(); ++it) {
    if (isFraming(it->first)) continue;
    // Of names that differ only in case, the last one counts.
    if (std::any_of(std::next(it), own.end(), [&](const auto& h) { return ieq(h.first, it->first); })) continue;
    addLine(out, it->first, {}, it->second);
  }

  const BaseUrl& base = a.base;
  const bool defaultPort = base.port == (base.tls ? "443" : "80");
  const bool v6 = base.host.find(':') != std::string::npos;
  out.append("Host: ");
  if (v6) out += '[';
  out.append(base.host);
  if (v6) out += ']';
  if (!defaultPort) {
    out += ':';
    out.append(base.port);
  }
  out.append("\r\n");
  if (bodySize > 0 || method == http::verb::post) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, bodySize).ptr;
    addLine(out, "Content-Length", {}, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  out.append("\r\n");
}

}  // namespace zelko::proxy::detail
