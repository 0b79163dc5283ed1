#pragma once
// A scriptable HTTP/1.1 server on a loopback port for tests. Requests are routed by
// method and path, and every request is recorded with its headers and body. Each
// connection has a thread of its own, so handlers may block, and a "takeover" route can
// adopt the connection (for a WebSocket upgrade, say).
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zelko::testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;    // the target without the query
  HeaderList headers;  // in the order received, names as sent
  std::string body;
  std::chrono::steady_clock::time_point received;

  // The first header with the name (without case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

struct ScriptedResponse {
  int status = 200;
  std::string reason;  // empty: the standard reason phrase
  std::string body;
  std::string contentType = "application/json";
  HeaderList headers;
  // Wait before answering; cut short when the server stops.
  std::chrono::milliseconds delay{0};

  static ScriptedResponse json(const nlohmann::json& body, int status = 200);
  static ScriptedResponse text(int status, std::string body, std::string contentType = "text/plain");
};

class HttpTestServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  // Runs on the connection's thread and owns the connection from then on; the buffer
  // holds bytes read past the request.
  using TakeoverHandler =
      std::function<void(boost::asio::ip::tcp::socket&, const Request&, boost::beast::flat_buffer&)>;

  // Listens on 127.0.0.1 on a free port. A subclass whose handlers use its own members
  // calls stop() in its destructor.
  HttpTestServer();
  virtual ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;

  // Unrouted requests are answered 404 with a JSON error.
  void route(std::string method, std::string path, Handler handler);
  // Answers in order; the last one repeats.
  void script(std::string method, std::string path, std::vector<ScriptedResponse> answers);
  void routeTakeover(std::string method, std::string path, TakeoverHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  // Waits until count requests to method and path have arrived; false on time-out.
  bool waitForRequests(std::string_view method, std::string_view path, std::size_t count,
                       std::chrono::milliseconds timeout) const;

  // Stops accepting, closes every connection and joins the threads. Idempotent.
  void stop();

 private:
  void acceptLoop();
  void serve(boost::asio::ip::tcp::socket socket);
  ScriptedResponse dispatch(const RecordedRequest& request);
  bool sleepUnlessStopping(std::chrono::milliseconds d);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::pair<std::string, std::string>, TakeoverHandler> takeovers_;
  std::vector<RecordedRequest> requests_;
  std::set<int> liveSockets_;
  std::vector<std::thread> connections_;
};

}  // namespace zelko::testsupport
