#include "client_watch.h"

namespace zelko::proxy::detail {

namespace {
constexpr std::size_t maxStash = 1u << 20;
}

struct ClientWatch::State {
  explicit State(net::any_io_executor ex) : finished(ex) { finished.expires_at(net::steady_timer::time_point::max()); }
  bool stopped = false;
  bool gone = false;
  bool done = false;
  std::function<void()> onGone;
  net::steady_timer finished;
};

ClientWatch::ClientWatch(ClientConn& c, std::function<void()> onGone)
    : state_(std::make_shared<State>(c.stream.get_executor())), c_(c) {
  state_->onGone = std::move(onGone);
  auto state = state_;
  net::co_spawn(
      c.stream.get_executor(),
      [state, &c]() -> awaitable<void> {
        char buf[8192];
        for (;;) {
          boost::system::error_code ec;
          const std::size_t n = co_await c.stream.socket().async_read_some(net::buffer(buf), tuple_ec(ec));
          if (n > 0) c.stash.append(buf, n);
          if (state->stopped) break;
          if (ec) {
            state->gone = true;
            if (state->onGone) state->onGone();
            break;
          }
          // A client that keeps sending while its answer is pending is not watched
          // further; its bytes stay for the next request.
          if (c.stash.size() >= maxStash) break;
        }
        state->done = true;
        state->finished.cancel();
      },
      net::detached);
}

ClientWatch::~ClientWatch() = default;

void ClientWatch::setOnGone(std::function<void()> onGone) { state_->onGone = std::move(onGone); }
bool ClientWatch::gone() const { return state_->gone; }

awaitable<void> ClientWatch::stop() {
  state_->stopped = true;
  state_->onGone = nullptr;
  if (state_->done) co_return;
  boost::system::error_code ec;
  c_.stream.socket().cancel(ec);
  auto state = state_;
  while (!state->done) {
    co_await state->finished.async_wait(tuple_ec(ec));
  }
}

}  // namespace zelko::proxy::detail
