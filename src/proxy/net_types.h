#pragma once
// The Asio and Beast names and types the serving side uses (private to the proxy library).
#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "block_cache.h"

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
#if defined(BOOST_ASIO_HAS_CO_AWAIT)
template <typename T>
using awaitable = net::awaitable<T, Executor>;
inline constexpr net::use_awaitable_t<Executor> useAwaitable;
#endif
// Header fields live in blocks the thread keeps for the next request.
using Fields = http::basic_fields<Recycling<char>>;
using Request = http::request<http::string_body, Fields>;
using RequestParser = http::request_parser<http::string_body, Recycling<char>>;
inline std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
inline bool ieq(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}
#if defined(BOOST_ASIO_HAS_CO_AWAIT)
inline auto tuple_ec(boost::system::error_code& ec) { return net::redirect_error(useAwaitable, ec); }
#endif

}  // namespace zelko::proxy::detail
