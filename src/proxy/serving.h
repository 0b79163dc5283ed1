#pragma once
// Shared pieces of the serving side (private to the proxy library).
#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proxy/accounts.h"
#include "proxy/config.h"
#include "proxy/service.h"

namespace zelko::proxy::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Json = nlohmann::ordered_json;
// Everything of a worker runs on its io_context, so sockets, timers and coroutines name its
// executor type: copying the type-erased executor at every step costs more than the I/O.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Acceptor = net::basic_socket_acceptor<tcp, Executor>;
using Resolver = net::ip::basic_resolver<tcp, Executor>;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>, Executor>;
using TcpStream = beast::basic_stream<tcp, Executor>;
#if defined(BOOST_ASIO_HAS_CO_AWAIT)
template <typename T>
using awaitable = net::awaitable<T, Executor>;
inline constexpr net::use_awaitable_t<Executor> useAwaitable;
#endif
using Request = http::request<http::string_body>;
inline std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
inline bool ieq(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}
#if defined(BOOST_ASIO_HAS_CO_AWAIT)
inline auto tuple_ec(boost::system::error_code& ec) { return net::redirect_error(useAwaitable, ec); }
#endif

constexpr std::size_t maxRequestBody = 32u << 20;

// Everything a request is served from; replaced whole when the file or the credential
// folder changes, so one request always sees one consistent set.
struct Snapshot {
  Config config;
  std::shared_ptr<const Routing> routing;
  std::vector<CredentialFile> files;
};

// One client connection. Lives on one worker thread; nothing here is shared.
struct ClientConn {
  explicit ClientConn(Socket socket) : stream(std::move(socket)) {}
  TcpStream stream;
  beast::flat_buffer buffer;
  // Bytes of later pipelined requests read while a response was streaming.
  std::string stash;
  bool loopback = false;
  std::string peer;  // address without port
  // The target and head of the request to the upstream and the head of the answer, kept
  // for their capacity.
  std::string upstreamTarget;
  std::string upstreamHead;
  std::string responseHead;
};

// The path of a request target without its query, and one query parameter (decoded).
std::string_view targetPath(std::string_view target);
std::optional<std::string> queryParam(std::string_view target, std::string_view name);

// The body of an error answer in the shape the client speaks.
std::string errorBody(Shape shape, int status, std::string_view message);

}  // namespace zelko::proxy::detail
