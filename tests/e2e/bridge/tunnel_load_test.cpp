// Many relays at once through the stand-in registry, each carrying 10 MiB to an echoing
// model bridge and back, every byte checked; no descriptor is left open afterwards.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>

#include "bridge/tunnel_bridge.h"
#include "tunnel_registry/tunnel_registry.h"

namespace zelko::bridge {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testsupport::EchoServer;
using testsupport::TunnelRegistry;

constexpr std::size_t relayCount = 200;
constexpr std::size_t bytesPerRelay = 10 * 1024 * 1024;
constexpr std::size_t chunk = 64 * 1024;

// Byte i of connection c: varies with both, and not with a short period.
unsigned char pattern(std::size_t c, std::size_t i) {
  return static_cast<unsigned char>((i * 131 + (i >> 12) * 7 + c * 29) & 0xff);
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// One client of the public port: writes its pattern and reads it back at the same time.
class LoadClient : public std::enable_shared_from_this<LoadClient> {
 public:
  LoadClient(asio::io_context& io, std::size_t id) : socket_(io), id_(id), out_(chunk), in_(chunk) {}

  void start(std::uint16_t port) {
    auto self = shared_from_this();
    socket_.async_connect({asio::ip::make_address("127.0.0.1"), port}, [self](const boost::system::error_code& ec) {
      if (ec) return self->failed("connect: " + ec.message());
      self->write();
      self->read();
    });
  }

  bool done() const { return received_ == bytesPerRelay && sawEnd_ && error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t received() const { return received_; }

 private:
  void write() {
    if (sent_ == bytesPerRelay) {
      boost::system::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    const std::size_t n = std::min(chunk, bytesPerRelay - sent_);
    for (std::size_t i = 0; i < n; ++i) out_[i] = static_cast<char>(pattern(id_, sent_ + i));
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_.data(), n), [self, n](const boost::system::error_code& ec, std::size_t) {
      if (ec) return self->failed("write: " + ec.message());
      self->sent_ += n;
      self->write();
    });
  }

  void read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(in_), [self](const boost::system::error_code& ec, std::size_t n) {
      if (ec == asio::error::eof) {
        self->sawEnd_ = true;
        return;
      }
      if (ec) return self->failed("read: " + ec.message());
      for (std::size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(self->in_[i]) != pattern(self->id_, self->received_ + i)) {
          return self->failed("byte " + std::to_string(self->received_ + i) + " differs");
        }
      }
      self->received_ += n;
      if (self->received_ > bytesPerRelay) return self->failed("more bytes came back than were sent");
      self->read();
    });
  }

  void failed(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  std::size_t id_;
  std::vector<char> out_;
  std::vector<char> in_;
  std::size_t sent_ = 0;
  std::size_t received_ = 0;
  bool sawEnd_ = false;
  std::string error_;
};

TEST(TunnelLoad, TwoHundredRelaysOfTenMiBEachWayWithEveryByteChecked) {
  TunnelRegistry registry;
  EchoServer model;
  const std::size_t before = openDescriptors();
  {
    std::atomic<bool> connected{false};
    TunnelBridge bridge({registry.controlAddr(), registry.relayAddr(), "load", "token", model.addr()},
                        [&](const std::string& line) { connected = connected || line == "Model bridge tunnel connected"; });
    bridge.Start();
    ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return connected.load(); }));
    const std::size_t connectedBaseline = openDescriptors();

    {
      // The clients' own event loop holds descriptors too: it goes before counting.
      asio::io_context io;
      std::vector<std::shared_ptr<LoadClient>> clients;
      for (std::size_t c = 0; c < relayCount; ++c) {
        clients.push_back(std::make_shared<LoadClient>(io, c));
        clients.back()->start(registry.publicPort());
      }
      io.run();

      std::size_t complete = 0;
      for (const auto& client : clients) {
        complete += client->done();
        EXPECT_TRUE(client->done()) << "received " << client->received() << " bytes; " << client->error();
      }
      EXPECT_EQ(complete, relayCount);
    }
    EXPECT_EQ(registry.bindLines().size(), relayCount);
    EXPECT_EQ(model.connections(), relayCount);
    // Every relay is closed on both of its sides once its client is done.
    EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.openRelays() == 0; }));
    EXPECT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return openDescriptors() == connectedBaseline; }))
        << openDescriptors() << " descriptors open, " << connectedBaseline << " before the relays";
  }
  EXPECT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return openDescriptors() == before; }))
      << openDescriptors() << " descriptors open, " << before << " before the bridge";
}

}  // namespace
}  // namespace zelko::bridge
