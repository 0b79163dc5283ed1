// The service: listener, worker threads, client connections (keep-alive, pipelining in
// order, bounded bodies, timers on every wait) and the reload of the configuration file
// and the credential folder.
#include <fmt/format.h>

#include <condition_variable>

#include "file_facts.h"
#include "http_io.h"
#include "listen_socket.h"
#include "service_impl.h"

namespace zelko::proxy {

using namespace detail;

namespace detail {

Result<std::shared_ptr<const Snapshot>> makeSnapshot(Config config, std::vector<std::string>* skippedFiles) {
  if (config.port < 0 || config.port > 65535) return fail("port out of range", ErrorKind::parse);
  if (config.tls.enable) return fail("tls: serving over TLS is not built yet; set tls.enable to false");
  if (!config.proxyUrl.empty()) return fail("proxy-url: upstream proxies are not built yet; leave it empty");
  auto files = readCredentialFolder(config.authDir, skippedFiles);
  if (!files) return std::unexpected(files.error());
  auto routing = Routing::build(config, *files, skippedFiles);
  if (!routing) return std::unexpected(routing.error());
  auto snap = std::make_shared<Snapshot>();
  snap->config = std::move(config);
  snap->routing = std::move(*routing);
  snap->files = std::move(*files);
  return std::shared_ptr<const Snapshot>(std::move(snap));
}

awaitable<bool> sendResponse(ClientConn& c, int status, std::string_view contentType, std::string body,
                             bool keepAlive, const std::vector<std::pair<std::string, std::string>>& extra) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
  for (const auto& [k, v] : extra) res.set(k, v);
  res.body() = std::move(body);
  res.keep_alive(keepAlive);
  res.prepare_payload();
  boost::system::error_code ec;
  c.deadline.after(std::chrono::seconds(60));
  co_await http::async_write(c.socket, res, tuple_ec(ec));
  c.deadline.never();
  co_return !ec;
}

awaitable<bool> sendError(ClientConn& c, Shape shape, int status, std::string_view message, bool keepAlive) {
  co_return co_await sendResponse(c, status, "application/json", errorBody(shape, status, message), keepAlive);
}

}  // namespace detail

namespace {

// A request body is framed by Content-Length or by the chunked coding alone. A
// Transfer-Encoding of anything else ("gzip", "chunked, gzip", "xchunked", or the field
// twice) leaves the body's end unknown: the parser would take the body as empty and the
// bytes after the head as the next request.
bool framingKnown(const Request& req) {
  auto it = req.find(http::field::transfer_encoding);
  if (it == req.end()) return true;
  if (req.count(http::field::transfer_encoding) > 1) return false;
  std::string_view v = sv(it->value());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return ieq(v, "chunked");
}

Shape shapeForPath(std::string_view path) {
  if (path.starts_with("/v1beta")) return Shape::gemini;
  if (path.starts_with("/v1/messages")) return Shape::claude;
  return Shape::openai;
}

// Answers a request that ends the connection while the client may still be sending (a body
// or header over the limit, bytes that are not HTTP). Closing with its bytes unread would
// reset the connection, and some systems then drop the answer the client had already
// received; so the sending side is shut first and what still arrives is read and dropped,
// for a short time and up to a cap, before the close.
awaitable<void> refuseAndClose(ClientConn& c, Shape shape, int status, std::string_view message,
                               const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  if (!co_await sendResponse(c, status, "application/json", errorBody(shape, status, message), false, extra)) co_return;
  boost::system::error_code ec;
  c.socket.shutdown(Socket::shutdown_send, ec);
  if (ec) co_return;
  constexpr std::size_t maxDrained = 64u << 20;
  c.deadline.after(std::chrono::seconds(2));
  std::size_t drained = 0;
  while (drained < maxDrained && !c.deadline.expired()) {
    c.buffer.clear();
    const std::size_t n = co_await c.socket.async_read_some(c.buffer.prepare(64 * 1024), tuple_ec(ec));
    if (ec) break;
    drained += n;
  }
  c.deadline.never();
}

// One client connection: requests are read and answered one after another, so pipelined
// requests get their answers in order.
awaitable<void> serveConnection(Worker& w, Socket socket) {
  ClientConn c(std::move(socket), w.deadlines);
  {
    boost::system::error_code ec;
    auto endpoint = c.socket.remote_endpoint(ec);
    if (ec) co_return;
    c.socket.set_option(tcp::no_delay(true), ec);
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
      address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    c.loopback = address.is_loopback();
    c.peer = address.to_string();
    c.peerPort = endpoint.port();
  }
  const auto& opts = w.shared.options();
  for (;;) {
    if (!c.stash.empty()) {
      auto dest = c.buffer.prepare(c.stash.size());
      net::buffer_copy(dest, net::buffer(c.stash));
      c.buffer.commit(c.stash.size());
      c.stash.clear();
    }
    RequestParser parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(maxRequestBody);
    boost::system::error_code ec;
    c.deadline.after(opts.idleTimeout);
    co_await readMessage(c.socket, c.buffer, parser, ReadUntil::header, c.deadline, ec);
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted)
      co_return;
    const Shape headerShape = parser.is_header_done() ? shapeForPath(targetPath(sv(parser.get().target()))) : Shape::openai;
    if (ec == http::error::body_limit) {
      co_await refuseAndClose(c, headerShape, 413, "request body is larger than 32 MiB");
      co_return;
    }
    if (ec == http::error::header_limit) {
      co_await refuseAndClose(c, Shape::openai, 431, "request header is too large");
      co_return;
    }
    if (ec) {
      co_await refuseAndClose(c, Shape::openai, 400, "malformed HTTP request");
      co_return;
    }
    if (!framingKnown(parser.get())) {
      co_await refuseAndClose(c, headerShape, 400, "the request's Transfer-Encoding must be exactly chunked");
      co_return;
    }
    if (parser.content_length() && *parser.content_length() > maxRequestBody) {
      co_await refuseAndClose(c, headerShape, 413, "request body is larger than 32 MiB");
      co_return;
    }
    // The body is charged before it is read: by its declared length, or as its chunks come.
    BodyCharge charge(w.shared.bodies);
    const bool chunkedBody = parser.chunked();
    const auto declared = parser.content_length();
    bool overBudget = declared && !charge.grow(static_cast<std::size_t>(*declared));
    const auto chargeChunks = [&] {
      const std::size_t have = parser.get().body().size();
      if (have > charge.amount() && !charge.grow(have - charge.amount())) overBudget = true;
    };
    if (!overBudget) {
      // A small body mostly came with the header: it is taken without a read.
      feedBuffered(c.buffer, parser, ec);
      if (chunkedBody) chargeChunks();
    }
    if (!overBudget && !ec && !parser.is_done()) {
      auto expect = parser.get()[http::field::expect];
      if (beast::iequals(expect, "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, 11};
        c.deadline.after(opts.requestTimeout);
        co_await http::async_write(c.socket, cont, tuple_ec(ec));
        if (ec) co_return;
      }
      c.deadline.after(opts.requestTimeout);
      if (!chunkedBody) {
        co_await readMessage(c.socket, c.buffer, parser, ReadUntil::message, c.deadline, ec);
      } else {
        while (!ec && !overBudget && !parser.is_done()) {
          co_await readMessage(c.socket, c.buffer, parser, ReadUntil::progress, c.deadline, ec);
          chargeChunks();
        }
      }
    }
    if (overBudget) {
      co_await refuseAndClose(c, headerShape, 503, "too many large request bodies at once; try again shortly",
                              retryAfterOneSecond());
      co_return;
    }
    if (ec == http::error::body_limit) {
      co_await refuseAndClose(c, headerShape, 413, "request body is larger than 32 MiB");
      co_return;
    }
    if (ec == beast::error::timeout) {
      co_await sendError(c, headerShape, 408, "request body did not arrive in time", false);
      co_return;
    }
    if (ec) co_return;
    c.deadline.never();
    Request req = parser.release();
    bool keepAlive = false;
    const std::string_view path = targetPath(sv(req.target()));
    if (path.starts_with("/v0/management/") || path == "/v0/management") {
      keepAlive = co_await handleManagementRequest(w, c, req);
    } else {
      keepAlive = co_await handleModelRequest(w, c, req, w.snapshot(), charge);
    }
    // The handlers answer false whenever the client did not ask to keep the connection.
    if (!keepAlive) {
      boost::system::error_code ignored;
      c.socket.shutdown(Socket::shutdown_send, ignored);
      co_return;
    }
  }
}

}  // namespace

struct Service::Impl {
  Impl(Config config, std::filesystem::path path, ServiceOptions options)
      : shared(std::move(path), std::move(options)), host(config.host), port(config.port) {}
  SharedState shared;
  std::string host;
  int port;
  ClientTlsContext tls;
  std::atomic<bool> ran{false};
};

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Service::BodyUse Service::bodyUse() const {
  const auto& b = impl_->shared.bodies;
  return BodyUse{b.held(), b.peak(), b.limit()};
}
Service::~Service() = default;

Result<std::unique_ptr<Service>> Service::build(Config config, std::filesystem::path configPath) {
  return build(std::move(config), std::move(configPath), ServiceOptions{});
}

Result<std::unique_ptr<Service>> Service::build(Config config, std::filesystem::path configPath,
                                                ServiceOptions options) {
  if (config.port < 1 || config.port > 65535) return fail(fmt::format("port {} is out of range 1-65535", config.port));
  std::vector<std::string> skipped;
  auto impl = std::make_unique<Impl>(config, std::move(configPath), std::move(options));
  auto snap = makeSnapshot(std::move(config), &skipped);
  if (!snap) return std::unexpected(snap.error());
  for (const auto& s : skipped) impl->shared.log("skipped " + s);
  impl->shared.publish(std::move(*snap));
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

namespace {

// What identifies a version of the configuration file and of the credential folder;
// when it changes, the files are read again.
struct Fingerprint {
  std::string value;
  bool operator==(const Fingerprint&) const = default;
};

void addStat(std::string& out, const std::filesystem::path& p) { appendFileStamp(out, p); }

Fingerprint fingerprint(const std::filesystem::path& configPath, const std::string& authDir) {
  Fingerprint f;
  addStat(f.value, configPath);
  if (!authDir.empty()) {
    addStat(f.value, authDir);
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(authDir, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      f.value += n + "=";
      addStat(f.value, std::filesystem::path(authDir) / n);
    }
  }
  return f;
}

// Re-reads the file (and the credential folder) when they change; a file that does not
// load keeps the last good settings in force.
void reloadIfChanged(SharedState& shared, Fingerprint& last, const std::string& boundHost, int boundPort) {
  auto current = shared.snapshot();
  Fingerprint now = fingerprint(shared.configPath(), current->config.authDir);
  if (now == last) return;
  std::lock_guard lock(shared.changeMutex);
  last = now;
  if (shared.configPath().empty()) return;
  auto config = loadConfigFile(shared.configPath());
  if (!config) {
    shared.log("configuration not reloaded, keeping the last good one: " + config.error().message());
    return;
  }
  if (config->host != boundHost || config->port != boundPort) {
    shared.log("host and port changes take effect at the next start");
    config->host = boundHost;
    config->port = boundPort;
  }
  std::vector<std::string> skipped;
  auto snap = makeSnapshot(std::move(*config), &skipped);
  if (!snap) {
    shared.log("configuration not reloaded, keeping the last good one: " + snap.error().message());
    return;
  }
  for (const auto& s : skipped) shared.log("skipped " + s);
  shared.publish(std::move(*snap));
  last = fingerprint(shared.configPath(), shared.snapshot()->config.authDir);
  shared.log("configuration reloaded");
}

awaitable<void> watchFiles(SharedState& shared, std::string host, int port) {
  auto ex = co_await net::this_coro::executor;
  Timer timer(ex);
  Fingerprint last = fingerprint(shared.configPath(), shared.snapshot()->config.authDir);
  for (;;) {
    timer.expires_after(shared.options().reloadInterval);
    boost::system::error_code ec;
    co_await timer.async_wait(tuple_ec(ec));
    if (ec) co_return;
    reloadIfChanged(shared, last, host, port);
  }
}

awaitable<void> acceptLoop(Acceptor& acceptor, std::vector<std::unique_ptr<Worker>>& workers) {
  size_t next = 0;
  auto ex = co_await net::this_coro::executor;
  Timer backoff(ex);
  for (;;) {
    Worker& w = *workers[next++ % workers.size()];
    boost::system::error_code ec;
    Socket socket = co_await acceptor.async_accept(w.ioc, tuple_ec(ec));
    if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors or a similar passing condition: wait a little, keep serving.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(tuple_ec(ec));
      continue;
    }
    net::co_spawn(w.ioc, serveConnection(w, std::move(socket)), net::detached);
  }
}

}  // namespace

Status Service::run(const Context& ctx) {
  if (impl_->ran.exchange(true)) return fail("the proxy service runs only once");
  auto& shared = impl_->shared;
  int threads = shared.options().threads;
  if (threads <= 0) threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);

  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < threads; ++i) workers.push_back(std::make_unique<Worker>(shared, impl_->tls));
  net::io_context& main = workers[0]->ioc;

  const std::string listenText = impl_->host.find(':') != std::string::npos
                                     ? fmt::format("[{}]:{}", impl_->host, impl_->port)
                                     : fmt::format("{}:{}", impl_->host, impl_->port);
  auto acceptorHolder = std::make_unique<Acceptor>(main);
  Acceptor& acceptor = *acceptorHolder;
  {
    boost::system::error_code ec;
    auto address = net::ip::make_address(impl_->host.empty() ? "0.0.0.0" : impl_->host, ec);
    if (ec) {
      Resolver resolver(main);
      auto results = resolver.resolve(impl_->host, std::to_string(impl_->port), ec);
      if (ec || results.empty()) return fail("listen on " + listenText + ": cannot resolve the host", ErrorKind::network);
      address = results.begin()->endpoint().address();
    }
    tcp::endpoint endpoint(address, static_cast<unsigned short>(impl_->port));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) setListenOptions(acceptor, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen on " + listenText + ": " + ec.message(), ErrorKind::network);
  }
  if (ctx.done()) return std::unexpected(*ctx.err());

  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  for (auto& w : workers) guards.push_back(net::make_work_guard(w->ioc));
  net::co_spawn(main, acceptLoop(acceptor, workers), net::detached);
  net::co_spawn(main, watchFiles(shared, impl_->host, impl_->port), net::detached);
  shared.log("serving on " + listenText);
  if (shared.options().listening) shared.options().listening(listenText);

  std::vector<std::thread> pool;
  for (auto& w : workers) {
    pool.emplace_back([&ioc = w->ioc] {
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (const std::exception&) {
          // A handler's exception must not end the worker; the connection it belonged
          // to is gone with its frame.
        }
      }
    });
  }

  ctx.wait();
  net::post(main, [&acceptor] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  });
  for (auto& w : workers) w->ioc.stop();
  for (auto& t : pool) t.join();
  // A key check or a management change still running on the hashing thread posts its
  // result back to a worker's io_context: it finishes before the io_contexts go.
  shared.hashing.join();
  guards.clear();
  // Connections still open are closed when their frames go with the io_contexts.
  acceptorHolder.reset();
  // Idle upstream connections go first; then each io_context takes the frames of the
  // connections still open with it.
  for (auto& w : workers) w->pool.shutdown();
  workers.clear();
  shared.log("stopped");
  return std::unexpected(ctx.err().value_or(Error("context canceled", ErrorKind::canceled)));
}

}  // namespace zelko::proxy
