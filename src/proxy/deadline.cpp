#include "deadline.h"

namespace zelko::proxy::detail {

DeadlineList::~DeadlineList() {
  // Deadlines still listed belong to connections that go with the io_context afterwards;
  // they must not reach back into this list.
  for (Deadline* d = head_; d != nullptr; d = d->next_) d->list_ = nullptr;
  head_ = nullptr;
}

void DeadlineList::add(Deadline& d) {
  d.prev_ = nullptr;
  d.next_ = head_;
  if (head_) head_->prev_ = &d;
  head_ = &d;
}

void DeadlineList::remove(Deadline& d) {
  if (d.prev_) d.prev_->next_ = d.next_;
  else head_ = d.next_;
  if (d.next_) d.next_->prev_ = d.prev_;
  d.prev_ = d.next_ = nullptr;
  d.list_ = nullptr;
  // The timer is left as it is: when it wakes with nothing due it sets itself for the
  // next limit, or stops.
}

void DeadlineList::wakeBy(Clock::time_point due) {
  if (armed_ && armedFor_ <= due) return;
  armed_ = true;
  armedFor_ = due;
  // Setting the time cancels a pending wait; its handler sees operation_aborted.
  timer_.expires_at(due);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    // Cancelled by a re-arm (another wait is pending) or by the list going away.
    if (ec == net::error::operation_aborted) return;
    onTimer();
  });
}

void DeadlineList::onTimer() {
  armed_ = false;
  const auto now = Clock::now();
  auto next = Clock::time_point::max();
  for (Deadline* d = head_; d != nullptr; d = d->next_) {
    if (d->due_ <= now) {
      d->due_ = Clock::time_point::max();
      d->expired_ = true;
      boost::system::error_code ignored;
      if (d->close_) {
        d->socket_.shutdown(Socket::shutdown_both, ignored);
        d->socket_.close(ignored);
      } else {
        d->socket_.cancel(ignored);
      }
    } else if (d->due_ < next) {
      next = d->due_;
    }
  }
  if (next != Clock::time_point::max()) wakeBy(next);
}

}  // namespace zelko::proxy::detail
