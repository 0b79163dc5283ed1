#pragma once
// Time limits for the sockets of one worker thread (private to the proxy library). Each
// connection holds a Deadline; one timer of the worker serves them all. Setting a limit
// stores a time, and re-arms the timer only when the new limit comes before the timer's
// next wake, so a request that moves its limit forward at every phase costs no timer
// operation. When a limit passes, the socket's pending operations are cancelled (or the
// socket is closed) and the deadline reports itself expired until it is set again, so an
// operation that was about to start fails as well. Used only from its worker's thread.
#include "net_types.h"

namespace zelko::proxy::detail {

class Deadline;

class DeadlineList {
 public:
  explicit DeadlineList(Executor ex) : timer_(std::move(ex)) {}
  ~DeadlineList();
  DeadlineList(const DeadlineList&) = delete;
  DeadlineList& operator=(const DeadlineList&) = delete;

 private:
  friend class Deadline;
  using Clock = std::chrono::steady_clock;
  void add(Deadline& d);
  void remove(Deadline& d);
  void wakeBy(Clock::time_point due);
  void onTimer();

  // Not in order: a wake walks them all, and wakes are rare (the earliest limit passing).
  Deadline* head_ = nullptr;
  Timer timer_;
  bool armed_ = false;
  Clock::time_point armedFor_;
};

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  enum class OnExpiry {
    cancel,  // the connection can still answer, e.g. that the request took too long
    close,   // nothing more is sent; also ends a connect that would try the next address
  };
  Deadline(DeadlineList& list, Socket& socket, OnExpiry onExpiry)
      : list_(&list), socket_(socket), close_(onExpiry == OnExpiry::close) {
    list.add(*this);
  }
  ~Deadline() {
    if (list_) list_->remove(*this);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void after(std::chrono::steady_clock::duration d) { at(Clock::now() + d); }
  void at(Clock::time_point due) {
    due_ = due;
    expired_ = false;
    if (list_) list_->wakeBy(due);
  }
  void never() {
    due_ = Clock::time_point::max();
    expired_ = false;
  }
  // The limit passed since it was last set: the socket's operations were cancelled.
  bool expired() const { return expired_; }

 private:
  friend class DeadlineList;
  DeadlineList* list_;
  Deadline* prev_ = nullptr;
  Deadline* next_ = nullptr;
  Socket& socket_;
  bool close_;
  Clock::time_point due_ = Clock::time_point::max();
  bool expired_ = false;
};

}  // namespace zelko::proxy::detail
