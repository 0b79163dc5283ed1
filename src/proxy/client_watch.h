#pragma once
// Notices a client that goes away while its request is with an upstream, so the upstream
// request is cancelled at once instead of running on for nobody. Bytes of a pipelined
// next request that arrive meanwhile are kept for the connection.
#include <functional>

#include "serving.h"

namespace zelko::proxy::detail {

class ClientWatch {
 public:
  // The watch begins after delay: most answers are done sooner, and a watch costs a read
  // and its cancellation on the client's socket.
  ClientWatch(ClientConn& c, std::function<void()> onGone, std::chrono::milliseconds delay);
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  bool gone() const;
  // Ends the watch and waits until its read has returned.
  awaitable<void> stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
  ClientConn& c_;
};

}  // namespace zelko::proxy::detail
