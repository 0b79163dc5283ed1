#include "upstream.h"

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <array>
#include <limits>

#include "http_io.h"
#include "system_ca_store.h"

namespace zelko::proxy::detail {

namespace {
constexpr std::size_t maxIdlePerUpstream = 64;
constexpr auto maxIdleAge = std::chrono::seconds(50);
}  // namespace

// One connection to an upstream: the socket, and over it the TLS stream for an https
// base URL. Nothing virtual and no coroutine of its own: the calls do its I/O inline.
class UpstreamConn {
 public:
  UpstreamConn(net::io_context& ioc, DeadlineList& deadlines, net::ssl::context* tls)
      : resolver(ioc), socket(ioc), deadline(deadlines, socket, Deadline::OnExpiry::close) {
    if (tls) tlsStream.emplace(socket, *tls);
  }

  awaitable<void> open(const BaseUrl& base, std::chrono::milliseconds timeout, boost::system::error_code& ec) {
    auto results = co_await resolver.async_resolve(base.host, base.port, tuple_ec(ec));
    if (ec) co_return;
    // Plain HTTP carries the provider's key in the clear: whatever the name resolves to
    // now, only loopback addresses are dialled.
    std::vector<tcp::endpoint> endpoints;
    for (const auto& r : results) {
      auto address = r.endpoint().address();
      if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
      if (tlsStream || address.is_loopback()) endpoints.push_back(r.endpoint());
    }
    if (endpoints.empty()) {
      ec = net::error::host_not_found;
      co_return;
    }
    deadline.after(timeout);
    co_await net::async_connect(socket, endpoints, tuple_ec(ec));
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      ec = {};
    }
    if (!ec && tlsStream) {
      if (!SSL_set_tlsext_host_name(tlsStream->native_handle(), base.host.c_str())) {
        ec = boost::system::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category());
        co_return;
      }
      tlsStream->set_verify_mode(net::ssl::verify_peer);
      tlsStream->set_verify_callback(net::ssl::host_name_verification(base.host));
      co_await tlsStream->async_handshake(net::ssl::stream_base::client, tuple_ec(ec));
    }
    if (ec && deadline.expired()) ec = beast::error::timeout;
    deadline.never();
  }

  void close() {
    resolver.cancel();
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  Resolver resolver;
  Socket socket;
  // The limit of the phase under way; none while the connection is idle in the pool.
  Deadline deadline;
  std::optional<net::ssl::stream<Socket&>> tlsStream;
  std::string key;
  bool reused = false;
  std::chrono::steady_clock::time_point idleSince;
  beast::flat_buffer buffer;
};

namespace {

Error networkError(std::string_view what, const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return Error(std::string(what) + ": timed out", ErrorKind::deadlineExceeded);
  return Error(std::string(what) + ": " + ec.message(), ErrorKind::network);
}

bool worthRetryOnFreshConnection(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe || ec == net::error::connection_aborted;
}

}  // namespace

Result<std::unique_ptr<net::ssl::context>> makeClientTlsContext(const CaLocations& cas) {
  auto ctx = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1,
                   ec);
  if (!trustSystemCAsOnFirstUse(ctx->native_handle(), cas)) {
    return fail("load the system's CA certificates", ErrorKind::network);
  }
  ctx->set_verify_mode(net::ssl::verify_peer);
  return ctx;
}

Result<net::ssl::context*> ClientTlsContext::get() {
  std::lock_guard lock(mu_);
  if (!ctx_) {
    auto made = makeClientTlsContext(cas_);
    if (!made) return std::unexpected(made.error());
    ctx_ = std::move(*made);
  }
  return ctx_.get();
}

UpstreamPool::UpstreamPool(net::io_context& ioc, DeadlineList& deadlines, ClientTlsContext& tls)
    : ioc_(ioc), deadlines_(deadlines), tls_(tls) {}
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

Result<std::unique_ptr<UpstreamConn>> UpstreamPool::fresh(const BaseUrl& base) {
  net::ssl::context* tls = nullptr;
  if (base.tls) {
    auto made = tls_.get();
    if (!made) return std::unexpected(made.error());
    tls = *made;
  }
  auto conn = std::make_unique<UpstreamConn>(ioc_, deadlines_, tls);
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
  conn->deadline.never();
  list.push_back(std::move(conn));
}

UpstreamCall::UpstreamCall(UpstreamPool& pool, UpstreamTimeouts timeouts) : pool_(pool), timeouts_(timeouts) {}

UpstreamCall::~UpstreamCall() {
  if (!conn_) return;
  if (!cancelled_ && answer_.reusable(conn_->buffer.size())) pool_.putIdle(std::move(conn_));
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
      auto fresh = pool_.fresh(base);
      if (!fresh) co_return std::unexpected(Error::wrap("connect to " + what(), fresh.error()));
      conn_ = std::move(*fresh);
      co_await conn_->open(base, timeouts_.connect, ec);
      if (cancelled_) co_return fail("upstream request cancelled", ErrorKind::canceled);
      if (ec) co_return std::unexpected(networkError("connect to " + what(), ec));
    }
    const bool reused = conn_->reused;
    answer_.begin(request.head.starts_with("HEAD "));
    std::optional<Error> broken;
    UpstreamConn& conn = *conn_;
    conn.deadline.after(timeouts_.response);
    if (conn.tlsStream) {
      co_await net::async_write(*conn.tlsStream, wire, tuple_ec(ec));
      if (ec && conn.deadline.expired()) ec = beast::error::timeout;
    } else {
      const std::size_t sent = writeAtOnce(conn.socket, wire, ec);
      if (!ec && sent < net::buffer_size(wire)) co_await writeRest(conn.socket, wire, sent, conn.deadline, {}, ec);
    }
    // Read until the head of the final answer is in; in this frame rather than a coroutine
    // of its own, as it runs for every request. ec is for the connection (a timeout when
    // the deadline cut it off), broken for an answer that cannot be read.
    while (!ec) {
      auto head = answer_.takeHead(conn.buffer);
      if (!head) {
        broken = head.error();
        break;
      }
      if (*head) break;
      if (conn.deadline.expired()) {
        ec = beast::error::timeout;
        break;
      }
      const std::size_t room = std::clamp<std::size_t>(conn.buffer.capacity() - conn.buffer.size(), 512, 65536);
      std::size_t n = 0;
      if (conn.tlsStream) n = co_await conn.tlsStream->async_read_some(conn.buffer.prepare(room), tuple_ec(ec));
      else n = co_await conn.socket.async_read_some(conn.buffer.prepare(room), tuple_ec(ec));
      if (ec) {
        if (conn.deadline.expired()) ec = beast::error::timeout;
        break;
      }
      conn.buffer.commit(n);
    }
    if (cancelled_) co_return fail("upstream request cancelled", ErrorKind::canceled);
    if (broken) co_return std::unexpected(Error::wrap("request to " + what(), *broken));
    if (!ec) co_return Status{};
    // An idle connection the upstream closed meanwhile: once more on a new one.
    if (reused && !answer_.began() && worthRetryOnFreshConnection(ec)) {
      conn_->close();
      conn_.reset();
      continue;
    }
    if (ec == net::error::eof) co_return std::unexpected(Error::wrap("request to " + what(), answer_.endedBeforeHead()));
    co_return std::unexpected(networkError("request to " + what(), ec));
  }
  co_return fail("request to " + what() + ": connection closed", ErrorKind::network);
}

int UpstreamCall::status() const { return static_cast<int>(answer_.parser().get().result_int()); }
std::string_view UpstreamCall::reason() const { return sv(answer_.parser().get().reason()); }
const Fields& UpstreamCall::headers() const { return answer_.parser().get().base(); }
std::optional<std::uint64_t> UpstreamCall::contentLength() const {
  auto n = answer_.parser().content_length();
  if (n) return *n;
  return std::nullopt;
}
bool UpstreamCall::done() const { return answer_.done(); }

awaitable<Result<std::size_t>> UpstreamCall::readSome(char* buf, std::size_t size) {
  if (cancelled_) co_return fail("upstream request cancelled", ErrorKind::canceled);
  if (!answer_.headDone() || answer_.done()) co_return 0;
  auto& parser = answer_.parser();
  for (;;) {
    parser.get().body().data = buf;
    parser.get().body().size = size;
    boost::system::error_code ec;
    UpstreamConn& conn = *conn_;
    conn.deadline.after(timeouts_.response);
    if (conn.tlsStream) {
      co_await readMessage(*conn.tlsStream, conn.buffer, parser, ReadUntil::progress, conn.deadline, ec);
    } else {
      co_await readMessage(conn.socket, conn.buffer, parser, ReadUntil::progress, conn.deadline, ec);
    }
    if (ec == http::error::need_buffer) ec = {};
    if (cancelled_) co_return fail("upstream request cancelled", ErrorKind::canceled);
    if (ec) co_return std::unexpected(networkError("read upstream answer", ec));
    const std::size_t n = size - parser.get().body().size;
    if (n > 0 || parser.is_done()) co_return n;
  }
}

Result<std::size_t> UpstreamCall::takeBuffered(char* buf, std::size_t size) {
  if (cancelled_) return fail("upstream request cancelled", ErrorKind::canceled);
  return answer_.takeBody(conn_->buffer, buf, size);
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
    // A small answer mostly came whole with its header: no read, no coroutine.
    auto n = takeBuffered(body.data() + got, body.size() - got);
    if (n && *n == 0 && !done()) n = co_await readSome(body.data() + got, body.size() - got);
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
