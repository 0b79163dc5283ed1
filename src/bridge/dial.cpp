#include "dial.h"

#include <boost/asio/connect.hpp>

#include "common/text.h"

namespace zelko::bridge {

namespace asio = boost::asio;
using asio::ip::tcp;

Result<std::pair<std::string, std::string>> splitHostPort(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos || colon + 1 == addr.size()) return fail("address " + quote(addr) + " has no port");
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return fail("address " + quote(addr) + " has no host");
  return std::pair{host, addr.substr(colon + 1)};
}

Dial::Dial(std::shared_ptr<void> owner, tcp::socket& socket, TunnelDuration limit, std::unique_ptr<TunnelTimer> timer,
           std::function<void(Status)> done)
    : owner_(std::move(owner)),
      socket_(socket), resolver_(socket.get_executor()), limit_(limit), timer_(std::move(timer)), done_(std::move(done)) {}

std::shared_ptr<Dial> Dial::start(std::shared_ptr<void> owner, tcp::socket& socket, std::string addr,
                                  TunnelDuration limit, TunnelClock& clock, std::string_view purpose,
                                  std::function<void(Status)> done) {
  auto dial = std::shared_ptr<Dial>(
      new Dial(std::move(owner), socket, limit, clock.timer(socket.get_executor(), purpose), std::move(done)));
  auto parts = splitHostPort(addr);
  if (!parts) {
    asio::post(socket.get_executor(), [dial, err = parts.error()] { dial->finish(std::unexpected(err)); });
    return dial;
  }
  std::weak_ptr<Dial> weak = dial;
  dial->timer_->waitUntil(clock.now() + limit, [weak](bool expired) {
    auto self = weak.lock();
    if (!self || !expired) return;
    self->finish(fail("no connection within " + formatDuration(self->limit_), ErrorKind::network));
  });
  dial->resolver_.async_resolve(
      parts->first, parts->second, [dial](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
        if (dial->finished_) return;
        if (ec) return dial->finish(fail(ec.message(), ErrorKind::network));
        asio::async_connect(dial->socket_, results, [dial](const boost::system::error_code& ec, const tcp::endpoint&) {
          if (dial->finished_) return;
          if (ec) return dial->finish(fail(ec.message(), ErrorKind::network));
          dial->finish({});
        });
      });
  return dial;
}

void Dial::cancel() {
  if (!finished_) finish(fail("dial canceled", ErrorKind::canceled));
}

void Dial::finish(Status result) {
  if (finished_) return;
  finished_ = true;
  timer_->cancel();
  if (!result) {
    // Ends a resolution or connection attempt still under way; their handlers see
    // finished_ and do nothing.
    resolver_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  auto done = std::move(done_);
  done(std::move(result));
}

}  // namespace zelko::bridge
