#pragma once
// Notices a client that goes away while its request is with an upstream, so the upstream
// request is cancelled at once instead of running on for nobody. Bytes of a pipelined
// next request that arrive meanwhile are kept for the connection.
#include <functional>

#include "serving.h"

namespace zelko::proxy::detail {

class ClientWatch;

// The watches of one worker thread that wait for their delay to pass. One timer serves
// them all, so a request that is answered before its delay costs no timer of its own:
// registering and leaving are a few pointer moves. Used only from its worker's thread.
class WatchList {
 public:
  explicit WatchList(Executor ex) : timer_(std::move(ex)) {}
  ~WatchList();
  WatchList(const WatchList&) = delete;
  WatchList& operator=(const WatchList&) = delete;

 private:
  friend class ClientWatch;
  void add(ClientWatch& w);
  void remove(ClientWatch& w);
  void arm();
  void onTimer();

  ClientWatch* head_ = nullptr;
  ClientWatch* tail_ = nullptr;
  Timer timer_;
  bool armed_ = false;
  std::chrono::steady_clock::time_point armedFor_;
};

class ClientWatch {
 public:
  // The watch begins after delay: most answers are done sooner, and a watch costs a read
  // and its cancellation on the client's socket.
  ClientWatch(WatchList& list, ClientConn& c, std::function<void()> onGone, std::chrono::milliseconds delay);
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  bool gone() const;
  // Ends the watch and waits until its read has returned.
  awaitable<void> stop();

  struct State;

 private:
  friend class WatchList;
  void begin();

  // While waiting for the delay: the place in the worker's list.
  WatchList* list_ = nullptr;
  ClientWatch* prev_ = nullptr;
  ClientWatch* next_ = nullptr;
  std::chrono::steady_clock::time_point due_;

  std::function<void()> onGone_;
  ClientConn& c_;
  // Made when the read begins; shared with it, so it outlives the watch if it must.
  std::shared_ptr<State> state_;
};

}  // namespace zelko::proxy::detail
