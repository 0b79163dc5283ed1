#include "host/websocket_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <mutex>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>

#include "common/text.h"
#include "host/proxy_env.h"

namespace zelko::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

struct ParsedURL {
  bool secure = false;
  std::string host;  // without brackets
  std::string port;
  std::string target;  // path and query, at least "/"
  std::string hostHeader;
};

Result<ParsedURL> parseWebSocketURL(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail("WebSocket URL " + quote(url) + " is invalid");
  const auto scheme = toLower(url.substr(0, sep));
  ParsedURL out;
  if (scheme == "wss") {
    out.secure = true;
  } else if (scheme != "ws") {
    return fail("WebSocket URL " + quote(url) + " has the unsupported scheme " + quote(scheme));
  }
  auto rest = url.substr(sep + 3);
  auto pathStart = rest.find_first_of("/?#");
  auto authority = rest.substr(0, pathStart);
  std::string target = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
  if (auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
  if (target.empty() || target[0] == '?') target = "/" + target;
  if (authority.find('@') != std::string_view::npos) return fail("WebSocket URL must not carry user information");
  std::string_view host = authority, port;
  if (startsWith(authority, "[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("WebSocket URL " + quote(url) + " is invalid");
    host = authority.substr(1, close - 1);
    auto tail = authority.substr(close + 1);
    if (startsWith(tail, ":")) port = tail.substr(1);
    else if (!tail.empty()) return fail("WebSocket URL " + quote(url) + " is invalid");
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return fail("WebSocket URL " + quote(url) + " is invalid");
  }
  out.host = std::string(host);
  out.port = port.empty() ? (out.secure ? "443" : "80") : std::string(port);
  out.target = target;
  out.hostHeader = std::string(authority);
  return out;
}

bool isIPAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

Error networkError(std::string_view what, const beast::error_code& ec) {
  return Error(std::string(what) + ": " + ec.message(), ErrorKind::network);
}

template <class NextLayer>
class BeastConnection final : public WebSocketConnection {
 public:
  BeastConnection(ssl::context* tls, const WebSocketOptions& options) : options_(options), ws_(makeStream(tls)) {}

  ~BeastConnection() override { closeNow(); }

  Result<WebSocketMessage> read() override {
    if (closed_.load()) return fail("read WebSocket message: use of closed connection", ErrorKind::network);
    WebSocketMessage message;
    std::size_t total = 0;
    do {
      std::optional<beast::error_code> done;
      std::size_t got = 0;
      readBuffer_.consume(readBuffer_.size());
      ws_.async_read_some(readBuffer_, 64 * 1024, [&](beast::error_code ec, std::size_t n) {
        done = ec;
        got = n;
      });
      runUntil(done, std::nullopt, [] {});
      if (*done) return std::unexpected(networkError("read WebSocket message", *done));
      total += got;
      if (total > options_.readLimit) {
        message.oversized = true;
        message.data.clear();
        message.data.shrink_to_fit();
      } else {
        const auto data = readBuffer_.cdata();
        message.data.append(static_cast<const char*>(data.data()), data.size());
      }
    } while (!ws_.is_message_done());
    readBuffer_.consume(readBuffer_.size());
    // A long message leaves no long-lived buffer of its size behind.
    if (readBuffer_.capacity() > keptReadBuffer) readBuffer_.shrink_to_fit();
    message.binary = ws_.got_binary();
    return message;
  }

  Status writeText(std::string_view text) override {
    if (closed_.load()) return fail("write WebSocket message: use of closed connection", ErrorKind::network);
    ws_.text(true);
    std::optional<beast::error_code> done;
    ws_.async_write(asio::buffer(text.data(), text.size()),
                    [&](beast::error_code ec, std::size_t) { done = ec; });
    bool timedOut = runUntil(done, SteadyClock::now() + options_.writeTimeout, [this] { cancelSocket(); });
    if (timedOut) return fail("write WebSocket message: timed out", ErrorKind::network);
    if (*done) return std::unexpected(networkError("write WebSocket message", *done));
    return {};
  }

  void close() override {
    std::lock_guard lock(runMu_);
    if (closed_.exchange(true)) return;
    // A thread inside an operation owns the socket: it closes it from there. With none,
    // nothing else touches the socket now.
    if (running_) asio::post(ioc_, [this] { closeNow(); });
    else closeNow();
  }

  // The whole opening handshake on the calling thread.
  Status open(const Context& ctx, const ParsedURL& url, const net::Headers& headers) {
    auto deadline = SteadyClock::now() + options_.handshakeTimeout;
    if (auto d = ctx.deadline(); d && *d < deadline) deadline = *d;
    auto failed = [&](std::string_view what, const beast::error_code& ec, bool timedOut) -> Status {
      if (auto e = ctx.err()) return std::unexpected(*e);
      if (timedOut) return fail(std::string(what) + ": timed out", ErrorKind::network);
      return std::unexpected(networkError(what, ec));
    };

    const Env& env = options_.env ? *options_.env : systemEnv();
    auto proxy = proxyForWebSocket(env, url.secure, url.host, url.port);
    if (!proxy) return std::unexpected(proxy.error());
    const std::string dialHost = *proxy ? (*proxy)->host : url.host;
    const std::string dialPort = *proxy ? (*proxy)->port : url.port;

    tcp::resolver resolver(ioc_);
    std::optional<beast::error_code> done;
    tcp::resolver::results_type endpoints;
    resolver.async_resolve(dialHost, dialPort, [&](beast::error_code ec, tcp::resolver::results_type r) {
      done = ec;
      endpoints = std::move(r);
    });
    bool timedOut = runUntil(done, deadline, [&] { resolver.cancel(); }, &ctx);
    if (timedOut || *done) return failed("resolve " + dialHost, *done, timedOut);

    done.reset();
    beast::get_lowest_layer(ws_).async_connect(endpoints,
                                               [&](beast::error_code ec, const tcp::endpoint&) { done = ec; });
    timedOut = runUntil(done, deadline, [this] { cancelSocket(); }, &ctx);
    if (timedOut || *done) return failed("connect " + dialHost + ":" + dialPort, *done, timedOut);
    // Requests and answers are small messages, each waited for: none may sit in the
    // send queue waiting for the peer's acknowledgement of the one before (an answer
    // longer than one write would otherwise wait for the peer's delayed ACK).
    {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    }

    if (*proxy) {
      if (auto st = tunnel(ctx, deadline, **proxy, url); !st) return st;
    }

    if constexpr (!std::is_same_v<NextLayer, beast::tcp_stream>) {
      SSL* handle = ws_.next_layer().native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(handle);
      if (isIPAddress(url.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
      } else {
        SSL_set_tlsext_host_name(handle, url.host.c_str());
        X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
      }
      done.reset();
      ws_.next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code ec) { done = ec; });
      timedOut = runUntil(done, deadline, [this] { cancelSocket(); }, &ctx);
      if (timedOut || *done) return failed("TLS handshake with " + url.host, *done, timedOut);
    }

    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      request.set(http::field::user_agent, "zelko-client");
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    ws_.read_message_max(0);  // the read limit is applied by read(), which drops long messages
    websocket::response_type response;
    done.reset();
    ws_.async_handshake(response, url.hostHeader, url.target, [&](beast::error_code ec) { done = ec; });
    timedOut = runUntil(done, deadline, [this] { cancelSocket(); }, &ctx);
    if (!timedOut && *done == websocket::error::upgrade_declined) {
      if (auto e = ctx.err()) return std::unexpected(*e);
      return fail("WebSocket handshake refused: " + std::to_string(response.result_int()) + " " +
                      std::string(response.reason()),
                  ErrorKind::network, response.result_int());
    }
    if (timedOut || *done) return failed("WebSocket handshake", *done, timedOut);
    return {};
  }

 private:
  static websocket::stream<NextLayer> makeStreamFor(asio::io_context& ioc, ssl::context* tls) {
    if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
      (void)tls;
      return websocket::stream<NextLayer>(ioc);
    } else {
      return websocket::stream<NextLayer>(ioc, *tls);
    }
  }
  websocket::stream<NextLayer> makeStream(ssl::context* tls) { return makeStreamFor(ioc_, tls); }

  // CONNECT host:port through the proxy.
  Status tunnel(const Context& ctx, SteadyClock::time_point deadline, const ProxyEndpoint& proxy,
                const ParsedURL& url) {
    const std::string authority = (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" +
                                  url.port;
    http::request<http::empty_body> request(http::verb::connect, authority, 11);
    request.set(http::field::host, authority);
    request.set(http::field::user_agent, "zelko-client");
    if (!proxy.authorization.empty()) request.set(http::field::proxy_authorization, proxy.authorization);
    auto& stream = beast::get_lowest_layer(ws_);
    std::optional<beast::error_code> done;
    http::async_write(stream, request, [&](beast::error_code ec, std::size_t) { done = ec; });
    bool timedOut = runUntil(done, deadline, [this] { cancelSocket(); }, &ctx);
    if (auto e = ctx.err()) return std::unexpected(*e);
    if (timedOut || *done) return fail("proxy CONNECT to " + proxy.host + ":" + proxy.port + " failed", ErrorKind::network);

    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // a CONNECT answer has no body
    done.reset();
    http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) { done = ec; });
    timedOut = runUntil(done, deadline, [this] { cancelSocket(); }, &ctx);
    if (auto e = ctx.err()) return std::unexpected(*e);
    if (timedOut || *done) {
      return fail("proxy CONNECT to " + proxy.host + ":" + proxy.port + ": no answer", ErrorKind::network);
    }
    const auto& answer = parser.get();
    if (answer.result_int() != 200) {
      return fail("proxy CONNECT refused: " + std::to_string(answer.result_int()) + " " + std::string(answer.reason()),
                  ErrorKind::network);
    }
    return {};
  }

  // Runs the I/O until the operation has completed. With a deadline (or a context),
  // cancel() is called once the deadline passes or the context ends; the operation
  // then completes with an error. True when the deadline was what ended it.
  template <class Cancel>
  bool runUntil(std::optional<beast::error_code>& done, std::optional<SteadyClock::time_point> deadline,
                Cancel cancel, const Context* ctx = nullptr) {
    {
      std::lock_guard lock(runMu_);
      running_ = true;
      if (closed_.load()) closeNow();  // the operation then fails at once
    }
    struct Finish {
      BeastConnection* self;
      ~Finish() {
        std::lock_guard lock(self->runMu_);
        self->running_ = false;
        if (self->closed_.load()) self->closeNow();
      }
    } finish{this};
    ioc_.restart();
    bool cancelled = false;
    bool timedOut = false;
    while (!done) {
      if (cancelled || (!deadline && !ctx)) {
        ioc_.run_one();
        continue;
      }
      auto slice = std::chrono::milliseconds(50);
      ioc_.run_one_for(slice);
      if (done) break;
      const bool expired = deadline && SteadyClock::now() >= *deadline;
      if (expired || (ctx && ctx->done())) {
        timedOut = expired && !(ctx && ctx->done());
        cancel();
        cancelled = true;
      }
    }
    return timedOut;
  }

  void cancelSocket() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().cancel(ec);
  }

  void closeNow() {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  // Kept between messages, so reading a frame allocates nothing but its text.
  static constexpr std::size_t keptReadBuffer = 64 * 1024;
  beast::flat_buffer readBuffer_;
  WebSocketOptions options_;
  std::mutex runMu_;      // guards running_ and the choice of who closes the socket
  bool running_ = false;  // a thread is inside runUntil
  std::atomic<bool> closed_{false};
  asio::io_context ioc_;
  websocket::stream<NextLayer> ws_;
};

}  // namespace

Result<std::string> webSocketURL(std::string_view httpURL) {
  auto sep = httpURL.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("parse " + quote(httpURL) + ": missing protocol scheme");
  const auto scheme = toLower(httpURL.substr(0, sep));
  auto rest = httpURL.substr(sep);
  if (scheme == "https") return "wss" + std::string(rest);
  if (scheme == "http") return "ws" + std::string(rest);
  return std::string(httpURL);
}

Result<std::shared_ptr<WebSocketConnection>> dialWebSocket(const Context& ctx, const std::string& url,
                                                           const net::Headers& headers,
                                                           const WebSocketOptions& options) {
  auto parsed = parseWebSocketURL(url);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto e = ctx.err()) return std::unexpected(*e);
  try {
    if (!parsed->secure) {
      auto connection = std::make_shared<BeastConnection<beast::tcp_stream>>(nullptr, options);
      if (auto st = connection->open(ctx, *parsed, headers); !st) return std::unexpected(st.error());
      return std::shared_ptr<WebSocketConnection>(connection);
    }
    // The context lives as long as the connection that uses it.
    struct TlsConnection {
      ssl::context tls{ssl::context::tls_client};
      std::shared_ptr<BeastConnection<beast::ssl_stream<beast::tcp_stream>>> connection;
    };
    auto holder = std::make_shared<TlsConnection>();
    holder->tls.set_default_verify_paths();
    holder->tls.set_verify_mode(ssl::verify_peer);
    if (!options.extraCAFile.empty()) {
      beast::error_code ec;
      holder->tls.load_verify_file(options.extraCAFile, ec);
      if (ec) return fail("load trusted certificates " + quote(options.extraCAFile) + ": " + ec.message());
    }
    holder->connection =
        std::make_shared<BeastConnection<beast::ssl_stream<beast::tcp_stream>>>(&holder->tls, options);
    if (auto st = holder->connection->open(ctx, *parsed, headers); !st) return std::unexpected(st.error());
    // An aliasing pointer: the connection keeps its TLS context alive.
    return std::shared_ptr<WebSocketConnection>(holder, holder->connection.get());
  } catch (const std::exception& e) {
    return fail(std::string("open WebSocket: ") + e.what(), ErrorKind::network);
  }
}

}  // namespace zelko::host
