#include "service_impl.h"

namespace zelko::proxy::detail {

awaitable<bool> handleManagementRequest(Worker&, ClientConn& c, Request& req) {
  co_return co_await sendError(c, Shape::openai, 501, "the management API is not built yet", req.keep_alive()) &&
      req.keep_alive();
}

}  // namespace zelko::proxy::detail
