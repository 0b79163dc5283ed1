#include "upstream.h"

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <array>
#include <limits>

#include "system_ca_store.h"

namespace zelko::proxy::detail {

namespace {
constexpr std::size_t maxIdlePerUpstream = 64;
constexpr auto maxIdleAge = std::chrono::seconds(50);
}  // namespace

class UpstreamConn {
 public:
  virtual ~UpstreamConn() = default;
  virtual awaitable<void> open(const BaseUrl& base, std::chrono::milliseconds timeout,
                               boost::system::error_code& ec) = 0;
  virtual awaitable<void> write(std::array<net::const_buffer, 2> request, boost::system::error_code& ec) = 0;
  virtual awaitable<void> readHeader(http::response_parser<http::buffer_body>& p, boost::system::error_code& ec) = 0;
  virtual awaitable<void> readSome(http::response_parser<http::buffer_body>& p, boost::system::error_code& ec) = 0;
  virtual void expiresAfter(std::chrono::milliseconds d) = 0;
  virtual void close() = 0;

  std::string key;
  bool reused = false;
  std::chrono::steady_clock::time_point idleSince;
  beast::flat_buffer buffer;
};

namespace {

template <bool Tls>
class ConnImpl final : public UpstreamConn {
 public:
  using Stream = std::conditional_t<Tls, beast::ssl_stream<TcpStream>, TcpStream>;

  ConnImpl(net::io_context& ioc, net::ssl::context& tls) : resolver_(ioc), stream_(makeStream(ioc, tls)) {}

  awaitable<void> open(const BaseUrl& base, std::chrono::milliseconds timeout,
                       boost::system::error_code& ec) override {
    auto results = co_await resolver_.async_resolve(base.host, base.port, tuple_ec(ec));
    if (ec) co_return;
    lowest().expires_after(timeout);
    co_await lowest().async_connect(results, tuple_ec(ec));
    if (ec) co_return;
    lowest().socket().set_option(tcp::no_delay(true), ec);
    ec = {};
    if constexpr (Tls) {
      if (!SSL_set_tlsext_host_name(stream_.native_handle(), base.host.c_str())) {
        ec = boost::system::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category());
        co_return;
      }
      stream_.set_verify_mode(net::ssl::verify_peer);
      stream_.set_verify_callback(net::ssl::host_name_verification(base.host));
      co_await stream_.async_handshake(net::ssl::stream_base::client, tuple_ec(ec));
    }
    lowest().expires_never();
  }
  awaitable<void> write(std::array<net::const_buffer, 2> request, boost::system::error_code& ec) override {
    co_await net::async_write(stream_, request, tuple_ec(ec));
  }
  awaitable<void> readHeader(http::response_parser<http::buffer_body>& p, boost::system::error_code& ec) override {
    co_await http::async_read_header(stream_, buffer, p, tuple_ec(ec));
  }
  awaitable<void> readSome(http::response_parser<http::buffer_body>& p, boost::system::error_code& ec) override {
    co_await http::async_read_some(stream_, buffer, p, tuple_ec(ec));
  }
  void expiresAfter(std::chrono::milliseconds d) override { lowest().expires_after(d); }
  void close() override {
    resolver_.cancel();
    boost::system::error_code ignored;
    lowest().socket().shutdown(Socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
  }

 private:
  static Stream makeStream(net::io_context& ioc, net::ssl::context& tls) {
    if constexpr (Tls) {
      return Stream(ioc, tls);
    } else {
      (void)tls;
      return Stream(ioc);
    }
  }
  TcpStream& lowest() { return beast::get_lowest_layer(stream_); }

  Resolver resolver_;
  Stream stream_;
};

Error networkError(std::string_view what, const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return Error(std::string(what) + ": timed out", ErrorKind::deadlineExceeded);
  return Error(std::string(what) + ": " + ec.message(), ErrorKind::network);
}

bool worthRetryOnFreshConnection(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe || ec == net::error::connection_aborted;
}

}  // namespace

Result<std::unique_ptr<net::ssl::context>> makeClientTlsContext() {
  auto ctx = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1,
                   ec);
  if (!trustSystemCAsOnFirstUse(ctx->native_handle())) {
    return fail("load the system's CA certificates", ErrorKind::network);
  }
  ctx->set_verify_mode(net::ssl::verify_peer);
  return ctx;
}

UpstreamPool::UpstreamPool(net::io_context& ioc, net::ssl::context& tls) : ioc_(ioc), tls_(tls) {}
UpstreamPool::~UpstreamPool() = default;

void UpstreamPool::shutdown() {
  closing_ = true;
  for (auto& [key, list] : idle_) {
    for (auto& conn : list) conn->close();
  }
  idle_.clear();
}

namespace {
// The pool's key for one upstream: scheme, host and port.
void poolKey(const BaseUrl& base, std::string& out) {
  out.clear();
  out += base.tls ? "s:" : "p:";
  out += base.host;
  out += '|';
  out += base.port;
}
}  // namespace

std::unique_ptr<UpstreamConn> UpstreamPool::takeIdle(const BaseUrl& base) {
  // Built in a kept buffer: this runs for every request.
  poolKey(base, keyScratch_);
  auto it = idle_.find(keyScratch_);
  if (it == idle_.end()) return nullptr;
  const auto now = std::chrono::steady_clock::now();
  while (!it->second.empty()) {
    auto conn = std::move(it->second.back());
    it->second.pop_back();
    if (now - conn->idleSince < maxIdleAge) {
      conn->reused = true;
      return conn;
    }
    conn->close();
  }
  return nullptr;
}

std::unique_ptr<UpstreamConn> UpstreamPool::fresh(const BaseUrl& base) {
  std::unique_ptr<UpstreamConn> conn;
  if (base.tls) conn = std::make_unique<ConnImpl<true>>(ioc_, tls_);
  else conn = std::make_unique<ConnImpl<false>>(ioc_, tls_);
  poolKey(base, conn->key);
  return conn;
}

void UpstreamPool::putIdle(std::unique_ptr<UpstreamConn> conn) {
  if (closing_) {
    conn->close();
    return;
  }
  auto& list = idle_[conn->key];
  if (list.size() >= maxIdlePerUpstream) {
    list.front()->close();
    list.pop_front();
  }
  conn->idleSince = std::chrono::steady_clock::now();
  conn->expiresAfter(std::chrono::hours(24 * 365));
  list.push_back(std::move(conn));
}

UpstreamCall::UpstreamCall(UpstreamPool& pool, UpstreamTimeouts timeouts) : pool_(pool), timeouts_(timeouts) {}

UpstreamCall::~UpstreamCall() {
  if (!conn_) return;
  const bool reusable = !cancelled_ && parser_ && parser_->is_done() && parser_->keep_alive() &&
                        conn_->buffer.size() == 0;
  if (reusable) pool_.putIdle(std::move(conn_));
  else conn_->close();
}

awaitable<Status> UpstreamCall::start(UpstreamRequest& request) {
  const BaseUrl& base = *request.base;
  std::array<net::const_buffer, 2> wire;
  wire[0] = net::buffer(request.head.data(), request.head.size());
  wire[1] = net::buffer(request.body.data(), request.body.size());
  auto what = [&] { return "upstream " + base.authority(); };

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (cancelled_) co_return fail("upstream request cancelled", ErrorKind::canceled);
    boost::system::error_code ec;
    conn_ = attempt == 0 ? pool_.takeIdle(base) : nullptr;
    if (!conn_) {
      conn_ = pool_.fresh(base);
      co_await conn_->open(base, timeouts_.connect, ec);
      if (cancelled_) co_return fail("upstream request cancelled", ErrorKind::canceled);
      if (ec) co_return std::unexpected(networkError("connect to " + what(), ec));
    }
    const bool reused = conn_->reused;
    parser_.emplace();
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->header_limit(256 * 1024);
    conn_->expiresAfter(timeouts_.response);
    co_await conn_->write(wire, ec);
    if (!ec) co_await conn_->readHeader(*parser_, ec);
    if (cancelled_) co_return fail("upstream request cancelled", ErrorKind::canceled);
    if (!ec) co_return Status{};
    // An idle connection the upstream closed meanwhile: once more on a new one.
    if (reused && !parser_->got_some() && worthRetryOnFreshConnection(ec)) {
      conn_->close();
      conn_.reset();
      continue;
    }
    co_return std::unexpected(networkError("request to " + what(), ec));
  }
  co_return fail("request to " + what() + ": connection closed", ErrorKind::network);
}

int UpstreamCall::status() const { return static_cast<int>(parser_->get().result_int()); }
std::string_view UpstreamCall::reason() const { return sv(parser_->get().reason()); }
const http::fields& UpstreamCall::headers() const { return parser_->get().base(); }
std::optional<std::uint64_t> UpstreamCall::contentLength() const {
  auto n = parser_->content_length();
  if (n) return *n;
  return std::nullopt;
}
bool UpstreamCall::done() const { return parser_ && parser_->is_done(); }

awaitable<Result<std::size_t>> UpstreamCall::readSome(char* buf, std::size_t size) {
  if (cancelled_) co_return fail("upstream request cancelled", ErrorKind::canceled);
  if (!parser_ || parser_->is_done()) co_return 0;
  for (;;) {
    parser_->get().body().data = buf;
    parser_->get().body().size = size;
    boost::system::error_code ec;
    conn_->expiresAfter(timeouts_.response);
    co_await conn_->readSome(*parser_, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (cancelled_) co_return fail("upstream request cancelled", ErrorKind::canceled);
    if (ec) co_return std::unexpected(networkError("read upstream answer", ec));
    const std::size_t n = size - parser_->get().body().size;
    if (n > 0 || parser_->is_done()) co_return n;
  }
}

awaitable<Result<std::string>> UpstreamCall::readAll(std::size_t limit) {
  std::string body;
  std::size_t got = 0;
  // With a known length the buffer is exactly that big; grown (and zeroed) only for an
  // answer of unknown length.
  const auto known = contentLength();
  const bool exact = known && *known <= limit;
  if (exact) body.resize(static_cast<std::size_t>(*known));
  while (!done()) {
    if (body.size() - got < (exact ? 1 : 4096)) {
      if (body.size() >= limit) co_return fail("upstream answer is too large", ErrorKind::network);
      body.resize(std::min(limit, std::max<std::size_t>(body.size() * 2, 16384)));
    }
    auto n = co_await readSome(body.data() + got, body.size() - got);
    if (!n) co_return std::unexpected(n.error());
    got += *n;
  }
  body.resize(got);
  co_return body;
}

void UpstreamCall::cancel() {
  cancelled_ = true;
  if (conn_) conn_->close();
}

}  // namespace zelko::proxy::detail
