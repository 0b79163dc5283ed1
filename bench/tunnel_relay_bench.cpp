// One relay of the tunnel bridge against socat relaying the same bytes on loopback.
// Run: build/bench/tunnel_relay_bench --benchmark_min_time=2
//
// In both cases a client pushes the bytes into a TCP connection, a relay copies them to a
// sink that reads until the end of stream, and the run ends when the client sees its
// connection closed. For the bridge, this program plays the registry: it asks for a relay
// on a stand-in control connection, takes the bridge's relay connection on its own relay
// port and writes into it; the bridge copies to the sink as it would to the model bridge.
// For socat, the client connects to `socat TCP-LISTEN … TCP:<sink>`, started fresh for each
// run (its start is a few milliseconds next to the seconds of copying).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/tunnel_bridge.h"
#include "tunnel_registry/tunnel_registry.h"

extern char** environ;

namespace {

using zelko::testsupport::TunnelRegistry;

int listenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    throw std::runtime_error("listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads every connection it gets until the end of stream, then closes it.
class Sink {
 public:
  Sink() : listener_(listenLoopback(port_)) {
    thread_ = std::thread([this] {
      std::vector<char> buffer(256 * 1024);
      while (true) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::size_t total = 0;
        while (true) {
          auto n = ::read(fd, buffer.data(), buffer.size());
          if (n <= 0) break;
          total += static_cast<std::size_t>(n);
        }
        received_ += total;
        ::close(fd);
      }
    });
  }
  ~Sink() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  std::size_t received() const { return received_; }

 private:
  int port_ = 0;
  int listener_;
  std::thread thread_;
  std::atomic<std::size_t> received_{0};
};

// Writes size bytes into fd, ends the sending side and waits for the peer to close.
void push(int fd, std::size_t size) {
  static const std::string chunk(256 * 1024, 'x');
  for (std::size_t sent = 0; sent < size;) {
    auto n = ::write(fd, chunk.data(), std::min(chunk.size(), size - sent));
    if (n <= 0) throw std::runtime_error("write");
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char byte;
  while (::read(fd, &byte, 1) > 0) {
  }
}

void BM_BridgeRelay(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Sink sink;
  TunnelRegistry registry;
  int relayPort = 0;
  int relayListener = listenLoopback(relayPort);
  std::atomic<int> connected{0};
  zelko::bridge::TunnelBridge bridge({registry.controlAddr(), "127.0.0.1:" + std::to_string(relayPort), "bench",
                                      "token", "127.0.0.1:" + std::to_string(sink.port())},
                                     [&](const std::string&) { ++connected; });
  bridge.Start();
  registry.waitUntil([&](const TunnelRegistry&) { return connected > 0; });
  int run = 0;
  for (auto _ : state) {
    registry.requestRelay("bench-" + std::to_string(run++));
    int fd = ::accept(relayListener, nullptr, nullptr);
    // The bind line comes first; read it byte by byte so nothing after it is taken.
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
    }
    push(fd, size);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // The process's peak resident size so far: the same after 16 MiB and 256 MiB runs
  // shows that a relay's memory does not grow with what passes through it.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["maxrss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  ::close(relayListener);
}

void BM_SocatRelay(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto buffer = std::to_string(state.range(1));
  Sink sink;
  for (auto _ : state) {
    state.PauseTiming();
    int port = 0;
    ::close(listenLoopback(port));
    std::vector<std::string> args = {"socat", "-b", buffer,
                                     "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                     "TCP4:127.0.0.1:" + std::to_string(sink.port())};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("socat could not be started");
      return;
    }
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
      fd = connectLoopback(port);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.ResumeTiming();
    if (fd < 0) {
      state.SkipWithError("socat did not listen");
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    push(fd, size);
    ::close(fd);
    state.PauseTiming();
    ::waitpid(pid, nullptr, 0);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

constexpr std::int64_t MiB = 1024 * 1024;

}  // namespace

BENCHMARK(BM_BridgeRelay)->Arg(16 * MiB)->Arg(256 * MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
// socat's default buffer (8192) and one as large as the bridge's (65536).
BENCHMARK(BM_SocatRelay)->Args({256 * MiB, 8192})->Args({256 * MiB, 65536})->Unit(benchmark::kMillisecond)->UseRealTime();
