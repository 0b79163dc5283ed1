#include "client_watch.h"

namespace zelko::proxy::detail {

namespace {
constexpr std::size_t maxStash = 1u << 20;
}

struct ClientWatch::State {
  explicit State(net::any_io_executor ex) : finished(ex), delay(ex) {
    finished.expires_at(net::steady_timer::time_point::max());
  }
  bool started = false;
  bool stopped = false;
  bool gone = false;
  bool done = false;
  std::function<void()> onGone;
  net::steady_timer finished;
  net::steady_timer delay;
};

namespace {

void startReading(const std::shared_ptr<ClientWatch::State>& state, ClientConn& c);

}  // namespace

ClientWatch::ClientWatch(ClientConn& c, std::function<void()> onGone, std::chrono::milliseconds delay)
    : state_(std::make_shared<State>(c.stream.get_executor())), c_(c) {
  state_->onGone = std::move(onGone);
  state_->delay.expires_after(delay);
  // The callback holds only the shared state; once stopped it touches nothing else.
  state_->delay.async_wait([state = state_, &c](const boost::system::error_code& ec) {
    if (ec || state->stopped) return;
    state->started = true;
    startReading(state, c);
  });
}

namespace {

void startReading(const std::shared_ptr<ClientWatch::State>& state, ClientConn& c) {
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

}  // namespace

ClientWatch::~ClientWatch() = default;

bool ClientWatch::gone() const { return state_->gone; }

awaitable<void> ClientWatch::stop() {
  state_->stopped = true;
  state_->onGone = nullptr;
  if (!state_->started) {
    state_->delay.cancel();
    co_return;
  }
  if (state_->done) co_return;
  boost::system::error_code ec;
  c_.stream.socket().cancel(ec);
  auto state = state_;
  while (!state->done) {
    co_await state->finished.async_wait(tuple_ec(ec));
  }
}

}  // namespace zelko::proxy::detail
