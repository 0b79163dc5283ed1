#pragma once
// An outgoing TCP connection within a time limit, cancellable while it is being made.
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "bridge/tunnel_clock.h"
#include "common/error.h"

namespace zelko::bridge {

// "host:port" or "[v6]:port" split into its parts; an error for anything else.
Result<std::pair<std::string, std::string>> splitHostPort(const std::string& addr);

class Dial : public std::enable_shared_from_this<Dial> {
 public:
  // Connects socket (which must be closed) to addr; done gets an error when the name
  // does not resolve, no address takes the connection or limit passes first
  // (ErrorKind::network), or when cancel() comes first (ErrorKind::canceled). done runs
  // once, on the socket's executor. owner keeps the socket alive until the last handler
  // of the dial has run.
  static std::shared_ptr<Dial> start(std::shared_ptr<void> owner, boost::asio::ip::tcp::socket& socket,
                                     std::string addr, TunnelDuration limit, TunnelClock& clock,
                                     std::string_view purpose, std::function<void(Status)> done);
  void cancel();

 private:
  Dial(std::shared_ptr<void> owner, boost::asio::ip::tcp::socket& socket, TunnelDuration limit,
       std::unique_ptr<TunnelTimer> timer, std::function<void(Status)> done);
  void finish(Status result);

  std::shared_ptr<void> owner_;
  boost::asio::ip::tcp::socket& socket_;
  boost::asio::ip::tcp::resolver resolver_;
  TunnelDuration limit_;
  std::unique_ptr<TunnelTimer> timer_;
  std::function<void(Status)> done_;
  bool finished_ = false;
};

}  // namespace zelko::bridge
