#include "client_watch.h"

namespace zelko::proxy::detail {

namespace {
constexpr std::size_t maxStash = 1u << 20;
}

struct ClientWatch::State {
  explicit State(Executor ex) : finished(std::move(ex)) {
    finished.expires_at(Timer::time_point::max());
  }
  bool stopped = false;
  bool gone = false;
  bool done = false;
  std::function<void()> onGone;
  Timer finished;
};

WatchList::~WatchList() {
  // Watches still listed belong to frames that go with the io_context afterwards; they
  // must not reach back into this list.
  for (ClientWatch* w = head_; w != nullptr; w = w->next_) w->list_ = nullptr;
  head_ = tail_ = nullptr;
}

void WatchList::add(ClientWatch& w) {
  w.list_ = this;
  // Delays are alike, so a new watch almost always goes last; the list stays in order
  // of due time either way.
  ClientWatch* after = tail_;
  while (after != nullptr && after->due_ > w.due_) after = after->prev_;
  w.prev_ = after;
  w.next_ = after ? after->next_ : head_;
  if (w.next_) w.next_->prev_ = &w;
  else tail_ = &w;
  if (after) after->next_ = &w;
  else head_ = &w;
  arm();
}

void WatchList::remove(ClientWatch& w) {
  if (w.prev_) w.prev_->next_ = w.next_;
  else head_ = w.next_;
  if (w.next_) w.next_->prev_ = w.prev_;
  else tail_ = w.prev_;
  w.prev_ = w.next_ = nullptr;
  w.list_ = nullptr;
  // The timer is left running: when it fires with nothing due it simply sets itself
  // for the next watch, or stops.
}

void WatchList::arm() {
  if (head_ == nullptr) return;
  if (armed_ && armedFor_ <= head_->due_) return;
  armed_ = true;
  armedFor_ = head_->due_;
  timer_.expires_at(armedFor_);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    // Cancelled by a re-arm (another wait is pending) or by the list going away.
    if (ec == net::error::operation_aborted) return;
    onTimer();
  });
}

void WatchList::onTimer() {
  armed_ = false;
  const auto now = std::chrono::steady_clock::now();
  while (head_ != nullptr && head_->due_ <= now) {
    ClientWatch& w = *head_;
    remove(w);
    w.begin();
  }
  arm();
}

ClientWatch::ClientWatch(WatchList& list, ClientConn& c, std::function<void()> onGone, std::chrono::milliseconds delay)
    : due_(std::chrono::steady_clock::now() + delay), onGone_(std::move(onGone)), c_(c) {
  list.add(*this);
}

ClientWatch::~ClientWatch() {
  if (list_) list_->remove(*this);
  if (state_) state_->onGone = nullptr;
}

// The delay has passed and the answer is still pending: read from the client, which
// sends nothing while it waits unless it pipelines or goes away.
void ClientWatch::begin() {
  state_ = std::make_shared<State>(c_.socket.get_executor());
  state_->onGone = std::move(onGone_);
  // The reader holds only the shared state and the connection, which outlives it: the
  // connection's frame waits in stop() until the read has returned.
  net::co_spawn(
      c_.socket.get_executor(),
      [state = state_, &c = c_]() -> awaitable<void> {
        char buf[8192];
        for (;;) {
          // The reader starts a turn of the event loop after begin(): an answer that
          // ended in between has already stopped the watch, and a read started now
          // would wait for a client that sends nothing until it is answered, with
          // stop() waiting for that read.
          if (state->stopped) break;
          boost::system::error_code ec;
          const std::size_t n = co_await c.socket.async_read_some(net::buffer(buf), tuple_ec(ec));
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

bool ClientWatch::gone() const { return state_ && state_->gone; }

awaitable<void> ClientWatch::stop() {
  if (list_) {
    list_->remove(*this);
    co_return;
  }
  if (!state_) co_return;
  state_->stopped = true;
  state_->onGone = nullptr;
  if (state_->done) co_return;
  boost::system::error_code ec;
  c_.socket.cancel(ec);
  auto state = state_;
  while (!state->done) {
    co_await state->finished.async_wait(tuple_ec(ec));
  }
}

}  // namespace zelko::proxy::detail
