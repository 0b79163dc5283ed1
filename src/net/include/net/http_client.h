#pragma once
// A small HTTP client interface shared by every gateway call. Calls take a Context:
// cancelling it aborts the transfer at once, and its deadline bounds the request.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"

namespace zelko::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers are bounded: a JSON answer of ours is a few KiB, so 1 MiB is plenty and a
// body past it is not read. Headers past 64 KiB end the exchange.
inline constexpr std::size_t kDefaultBodyCap = std::size_t(1) << 20;
inline constexpr std::size_t kHeaderCap = std::size_t(64) << 10;

// The value of the first header with the name (compared without case), or nullopt.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers{};
  // Sent as the request body when set; without it no body and no Content-Type go out.
  std::optional<std::string> body{};
  // A limit of its own besides the context's deadline; zero means none. Either limit
  // covers the whole exchange: connecting, redirects, headers and body.
  std::chrono::milliseconds timeout{0};
  // The most body bytes kept, counted after any decompression. The transfer stops
  // there and HttpResponse::bodyCut tells. Zero reads no body at all: the status is
  // all that counts.
  std::size_t maxBody = kDefaultBodyCap;
  // When set, the connection goes to this local Unix socket instead of the URL's host
  // and port, never through a proxy; the URL still gives the path and the Host header.
  std::string unixSocket{};
};

struct HttpResponse {
  int status = 0;
  // The reason phrase the server sent, or the standard one when it sent none.
  std::string reason;
  Headers headers{};
  std::string body;
  // The server sent more than HttpRequest::maxBody; body holds the first maxBody bytes.
  bool bodyCut = false;

  // "404 Not Found": the code and the reason phrase.
  std::string statusText() const;
  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

// The standard reason phrase of a status code ("Not Found"), or empty when unknown.
std::string_view standardReasonPhrase(int status);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any answer the server gives is a response, whatever its status and however much
  // body it cut; only transport failures (oversized headers among them), the
  // context's end and the request's own timeout are errors (ErrorKind::network,
  // canceled or deadlineExceeded).
  virtual Result<HttpResponse> send(const Context& ctx, const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  // Proxy variables (http_proxy, https_proxy, no_proxy) come from here. Loopback
  // addresses never go through a proxy.
  const Env* env = nullptr;  // nullptr: the process environment
  // Redirects followed before giving up. A redirect from HTTPS never leaves HTTPS: one
  // that would fails with "refused a redirect from HTTPS to plain HTTP: <address>".
  int maxRedirects = 10;
  // A PEM file of the certificate authorities trusted instead of the system's (a test's
  // own CA); empty: the system's.
  std::string caFile{};
  std::string userAgent = "zelko-client";
};

// A client over libcurl. It keeps no connections between calls and is safe to use
// from several threads at once. libcurl and its TLS library start at the first send.
std::shared_ptr<HttpClient> newCurlHttpClient(HttpClientOptions options = {});

// Plain http:// to a loopback address, and Unix sockets, through the small plain
// client (net/plain_http_client.h); everything else, and any redirect away from this
// machine, through libcurl. Safe to use from several threads at once.
std::shared_ptr<HttpClient> newHttpClient(HttpClientOptions options = {});

// The process-wide client used when a caller passes none (newHttpClient()).
HttpClient& defaultHttpClient();

}  // namespace zelko::net
