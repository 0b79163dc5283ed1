#include "listen_socket.h"

namespace zelko::proxy::detail {

// SO_REUSEADDR lets a restarted proxy bind while old connections linger in TIME_WAIT;
// a port another program listens on still fails with "address in use".
void setListenOptions(Acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
}

}  // namespace zelko::proxy::detail
