#pragma once
// The options of the proxy's listening socket, set between open and bind: each system
// has its own way of keeping a second program off a port that one is serving on while
// letting a restarted proxy take its port back at once.
#include "net_types.h"

namespace zelko::proxy::detail {

void setListenOptions(Acceptor& acceptor, boost::system::error_code& ec);

}  // namespace zelko::proxy::detail
