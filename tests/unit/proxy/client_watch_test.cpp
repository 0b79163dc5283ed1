#include "client_watch.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelko::proxy::detail {
namespace {

// A connected pair on loopback: the proxy's end typed as the workers' sockets are.
struct SocketPair {
  net::io_context& ioc;
  net::io_context peerIoc;
  tcp::socket peer{peerIoc};
  Socket ours{ioc};

  explicit SocketPair(net::io_context& ctx) : ioc(ctx) {
    Acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(ours);
  }
};

// The watch's reader starts a turn after its delay passes. An answer that ends in that
// same turn stops the watch before the read begins: the stop must still return, with
// the client (which sends nothing while it waits for its answer) left unread.
TEST(ClientWatch, StoppedBeforeItsReadBeginsItStillEnds) {
  net::io_context ioc;
  SocketPair pair(ioc);
  DeadlineList deadlines(ioc.get_executor());
  WatchList watches(ioc.get_executor());
  ClientConn conn(std::move(pair.ours), deadlines);
  bool stopped = false;
  net::co_spawn(
      ioc,
      [&]() -> awaitable<void> {
        ClientWatch watch(watches, conn, [] {}, std::chrono::milliseconds(0));
        Timer answered(ioc.get_executor(), std::chrono::steady_clock::now());
        // Both limits pass before the next turn, so the watch's timer and this one
        // complete together, the watch's first.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        co_await answered.async_wait(useAwaitable);
        co_await watch.stop();
        EXPECT_FALSE(watch.gone());
        stopped = true;
      },
      net::detached);
  ioc.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(stopped) << "stop() waited for a read that began after it";
}

}  // namespace
}  // namespace zelko::proxy::detail
