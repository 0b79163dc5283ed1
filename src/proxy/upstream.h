#pragma once
// Requests to provider upstreams over HTTP/1.1, plain towards loopback or TLS with the
// system's CA store and a host name check. Each worker thread has its own pool, so
// connections to one upstream are reused without locking.
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "serving.h"
#include "proxy/url.h"
#include "system_ca_store.h"
#include "upstream_answer.h"

namespace zelko::proxy::detail {

struct UpstreamTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds response{600000};
};

// The base URL, the head and the body are the caller's and must outlive start(); the head
// is complete (request line to the blank line, see writeUpstreamHead) and the body goes
// after it as it is.
struct UpstreamRequest {
  const BaseUrl* base = nullptr;
  std::string_view head;
  std::string_view body;
};

class UpstreamConn;
class UpstreamPool;

// One request and its answer. Reading the body piece by piece never gathers more than
// the caller's buffer. cancel() closes the connection at once, whatever is pending.
class UpstreamCall {
 public:
  UpstreamCall(UpstreamPool& pool, UpstreamTimeouts timeouts);
  ~UpstreamCall();

  // Connects (or reuses an idle connection), sends the request and reads the head of
  // the final answer (interim 1xx answers are passed over). Errors: ErrorKind::network
  // (unreachable, TLS failure, broken answer), deadlineExceeded (no answer in time),
  // canceled.
  awaitable<Status> start(UpstreamRequest& request);

  int status() const;
  std::string_view reason() const;
  const Fields& headers() const;
  std::optional<std::uint64_t> contentLength() const;
  // The next piece of the body into buf; 0 only once the body is complete.
  awaitable<Result<std::size_t>> readSome(char* buf, std::size_t size);
  // The whole body, refusing more than limit bytes.
  awaitable<Result<std::string>> readAll(std::size_t limit);
  bool done() const;
  void cancel();

 private:
  // Moves body bytes already read (with the header) into buf, without any I/O.
  Result<std::size_t> takeBuffered(char* buf, std::size_t size);

  UpstreamPool& pool_;
  UpstreamTimeouts timeouts_;
  std::unique_ptr<UpstreamConn> conn_;
  UpstreamAnswer answer_;
  bool cancelled_ = false;
};

// The TLS client context, made at the first HTTPS upstream connection: an idle or
// http-only proxy never starts the TLS library, whose tables and context would cost
// the desktop a few hundred KB all day. The CA locations are those the environment
// names when this is built. Safe from every worker; a failed attempt is tried again at
// the next connection.
class ClientTlsContext {
 public:
  ClientTlsContext() : cas_(systemCaLocations()) {}
  Result<net::ssl::context*> get();

 private:
  const CaLocations cas_;
  std::mutex mu_;
  std::unique_ptr<net::ssl::context> ctx_;
};

class UpstreamPool {
 public:
  UpstreamPool(net::io_context& ioc, DeadlineList& deadlines, ClientTlsContext& tls);
  ~UpstreamPool();
  net::io_context& ioc() { return ioc_; }
  // Closes the idle connections; calls that end afterwards close theirs.
  void shutdown();

 private:
  friend class UpstreamCall;
  std::unique_ptr<UpstreamConn> takeIdle(const BaseUrl& base);
  Result<std::unique_ptr<UpstreamConn>> fresh(const BaseUrl& base);
  void putIdle(std::unique_ptr<UpstreamConn> conn);

  net::io_context& ioc_;
  DeadlineList& deadlines_;
  ClientTlsContext& tls_;
  bool closing_ = false;
  std::string keyScratch_;
  std::unordered_map<std::string, std::deque<std::unique_ptr<UpstreamConn>>> idle_;
};

// A TLS client context trusting the CA certificates at cas, peer verification on.
Result<std::unique_ptr<net::ssl::context>> makeClientTlsContext(const CaLocations& cas);

}  // namespace zelko::proxy::detail
