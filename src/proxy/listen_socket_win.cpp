#include "listen_socket.h"

#include <winsock2.h>

namespace zelko::proxy::detail {

// On Windows SO_REUSEADDR lets a second program bind a port that is already being served,
// and both then take connections. SO_EXCLUSIVEADDRUSE makes such a bind fail with "address
// in use" (either way round), and it does not stop a restart from rebinding while old
// connections linger in TIME_WAIT.
void setListenOptions(Acceptor& acceptor, boost::system::error_code& ec) {
  using ExclusiveAddressUse = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(ExclusiveAddressUse(true), ec);
}

}  // namespace zelko::proxy::detail
