#include "test_gateway/http_test_server.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <deque>
#include <memory>

namespace zelko::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const auto wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

ScriptedResponse ScriptedResponse::json(const nlohmann::json& body, int status) {
  ScriptedResponse r;
  r.status = status;
  r.body = body.dump();
  return r;
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string contentType) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

HttpTestServer::HttpTestServer() : acceptor_(io_) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() { stop(); }

std::string HttpTestServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpTestServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpTestServer::script(std::string method, std::string path, std::vector<ScriptedResponse> answers) {
  auto queue = std::make_shared<std::deque<ScriptedResponse>>(answers.begin(), answers.end());
  auto queueMu = std::make_shared<std::mutex>();
  route(std::move(method), std::move(path), [queue, queueMu](const RecordedRequest&) {
    std::lock_guard lock(*queueMu);
    if (queue->empty()) return ScriptedResponse::json({{"error", "no scripted answer"}}, 500);
    auto answer = queue->front();
    if (queue->size() > 1) queue->pop_front();
    return answer;
  });
}

void HttpTestServer::routeTakeover(std::string method, std::string path, TakeoverHandler handler) {
  std::lock_guard lock(mu_);
  takeovers_[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> HttpTestServer::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

bool HttpTestServer::waitForRequests(std::string_view method, std::string_view path, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& r : requests_) n += (r.method == method && r.path == path) ? 1 : 0;
    return n >= count;
  });
}

void HttpTestServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes blocked reads; each connection closes its own socket afterwards.
    for (int fd : liveSockets_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // Wakes the blocked accept with a connection of our own.
  {
    beast::error_code ec;
    asio::io_context io;
    tcp::socket poke(io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

void HttpTestServer::acceptLoop() {
  while (true) {
    tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    std::lock_guard lock(mu_);
    if (stopping_) break;
    if (ec) continue;
    liveSockets_.insert(socket.native_handle());
    connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
  }
  beast::error_code ec;
  acceptor_.close(ec);
}

bool HttpTestServer::sleepUnlessStopping(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !changed_.wait_for(lock, d, [this] { return stopping_; });
}

ScriptedResponse HttpTestServer::dispatch(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) return ScriptedResponse::json({{"error", "not found"}}, 404);
  return handler(request);
}

void HttpTestServer::serve(tcp::socket socket) {
  const int fd = socket.native_handle();
  beast::flat_buffer buffer;
  beast::error_code ec;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    auto request = parser.release();

    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    record.path = record.target.substr(0, record.target.find('?'));
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    record.body = request.body();
    record.received = std::chrono::steady_clock::now();
    TakeoverHandler takeover;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(record);
      if (auto it = takeovers_.find({record.method, record.path}); it != takeovers_.end()) takeover = it->second;
    }
    changed_.notify_all();
    if (takeover) {
      takeover(socket, request, buffer);
      break;
    }

    auto answer = dispatch(record);
    if (answer.delay.count() > 0 && !sleepUnlessStopping(answer.delay)) break;
    http::response<http::string_body> response;
    response.version(request.version());
    response.result(static_cast<unsigned>(answer.status));
    if (!answer.reason.empty()) response.reason(answer.reason);
    if (!answer.contentType.empty()) response.set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) response.insert(name, value);
    response.body() = answer.body;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !request.keep_alive()) break;
  }
  {
    std::lock_guard lock(mu_);
    liveSockets_.erase(fd);
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace zelko::testsupport
