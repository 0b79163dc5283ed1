// The WebSocket client against the test gateway's relay socket, a listener that never
// answers, and a CONNECT proxy.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "host/websocket_client.h"
#include "stand_in_cpamp/installer_server.h"
#include "test_gateway/host_gateway.h"
#include "test_support/temp_dir.h"

namespace zelko::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using testsupport::HostTestGateway;

constexpr auto kWait = std::chrono::seconds(10);

class WebSocketTest : public ::testing::Test {
 protected:
  WebSocketTest() {
    gateway.addAccount("token-1", {{"wallet_address", "w"}});
    gateway.openRelay("p1");
  }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "ws://" + host + ":" + std::to_string(gateway.port()) + "/ws/cli-supervisor/p1/session";
  }
  static net::Headers auth(const std::string& token = "token-1") { return {{"Authorization", "Bearer " + token}}; }

  HostTestGateway gateway;
  Env noProxy = Env::fromMap({});
};

TEST_F(WebSocketTest, ExchangesWholeMessagesAndDropsOversizedOnes) {
  WebSocketOptions options;
  options.env = &noProxy;
  options.readLimit = 1000;
  auto conn = dialWebSocket(Context::background(), url(), auth(), options);
  ASSERT_TRUE(conn) << conn.error().message();
  auto session = gateway.waitForSession("p1", kWait);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->authorization(), "Bearer token-1");

  ASSERT_TRUE(session->send(std::string(5000, 'a')));
  ASSERT_TRUE(session->send(std::string(1000, 'b')));
  auto big = (*conn)->read();
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->oversized);
  EXPECT_TRUE(big->data.empty());
  auto fits = (*conn)->read();
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->oversized);
  EXPECT_EQ(fits->data, std::string(1000, 'b'));

  std::thread answer([&] {
    auto msg = (*conn)->read();
    ASSERT_TRUE(msg);
    EXPECT_TRUE((*conn)->writeText("echo:" + msg->data));
  });
  EXPECT_EQ(session->exchange("ping", kWait), "echo:ping");
  answer.join();

  // Closing from another thread ends a read in progress.
  std::thread reader([&] { EXPECT_FALSE((*conn)->read()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*conn)->close();
  reader.join();
  (*conn)->close();
  EXPECT_FALSE((*conn)->writeText("late"));
  EXPECT_TRUE(session->waitClosed(kWait));
}

// A message read in several pieces arrives whole, and the next one after it exactly.
TEST_F(WebSocketTest, AMessageLongerThanOneReadArrivesWhole) {
  WebSocketOptions options;
  options.env = &noProxy;
  auto conn = dialWebSocket(Context::background(), url(), auth(), options);
  ASSERT_TRUE(conn) << conn.error().message();
  auto session = gateway.waitForSession("p1", kWait);
  ASSERT_TRUE(session);
  std::string longText;
  for (int i = 0; longText.size() < 300000; ++i) longText += std::to_string(i) + ",";
  for (const std::string& text : {longText, std::string("short"), longText.substr(0, 70000), std::string("end")}) {
    ASSERT_TRUE(session->send(text));
    auto message = (*conn)->read();
    ASSERT_TRUE(message) << message.error().message();
    EXPECT_FALSE(message->oversized);
    EXPECT_EQ(message->data.size(), text.size());
    EXPECT_TRUE(message->data == text) << text.substr(0, 20);
  }
  (*conn)->close();
}

TEST_F(WebSocketTest, RefusalsAndBadURLs) {
  WebSocketOptions options;
  options.env = &noProxy;
  auto refused = dialWebSocket(Context::background(), url(), auth("wrong"), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "WebSocket handshake refused: 401 Unauthorized");
  EXPECT_FALSE(dialWebSocket(Context::background(), "http://127.0.0.1:1/x", auth(), options));
  EXPECT_FALSE(dialWebSocket(Context::background(), "ws://[::1/x", auth(), options));
  auto closedPort = dialWebSocket(Context::background(), "ws://127.0.0.1:1/x", auth(), options);
  ASSERT_FALSE(closedPort);
  EXPECT_TRUE(closedPort.error().is(ErrorKind::network));
}

// A listener whose connections are never served.
struct SilentListener {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/x"; }
};

TEST_F(WebSocketTest, TheHandshakeIsBoundedByItsLimitAndByTheContext) {
  SilentListener silent;
  WebSocketOptions options;
  options.env = &noProxy;
  options.handshakeTimeout = std::chrono::milliseconds(200);
  auto timedOut = dialWebSocket(Context::background(), silent.url(), auth(), options);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().message(), "WebSocket handshake: timed out");

  options.handshakeTimeout = std::chrono::seconds(45);
  auto deadline = dialWebSocket(Context::withTimeout(Context::background(), std::chrono::milliseconds(200)),
                                silent.url(), auth(), options);
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(deadline.error().is(ErrorKind::deadlineExceeded)) << deadline.error().message();

  auto cancel = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
  });
  auto cancelled = dialWebSocket(cancel, silent.url(), auth(), options);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::canceled)) << cancelled.error().message();
}

// An HTTP CONNECT proxy for one connection that sends every tunnel to the gateway.
class ConnectProxy {
 public:
  ConnectProxy(std::uint16_t target, int answer) : target_(target), answer_(answer) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectProxy() {
    beast::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string requestLine() {
    std::lock_guard lock(mu_);
    return requestLine_;
  }
  std::string authorization() {
    std::lock_guard lock(mu_);
    return authorization_;
  }

 private:
  void serve() {
    tcp::socket client(io_);
    beast::error_code ec;
    acceptor_.accept(client, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    http::read(client, buffer, request, ec);
    if (ec) return;
    {
      std::lock_guard lock(mu_);
      requestLine_ = std::string(request.method_string()) + " " + std::string(request.target());
      authorization_ = std::string(request[http::field::proxy_authorization]);
    }
    if (answer_ != 200) {
      const std::string refusal = "HTTP/1.1 " + std::to_string(answer_) + " Proxy Authentication Required\r\n\r\n";
      asio::write(client, asio::buffer(refusal), ec);
      return;
    }
    tcp::socket upstream(io_);
    upstream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target_), ec);
    if (ec) return;
    asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    std::thread up([&] { pump(client, upstream); });
    pump(upstream, client);
    up.join();
  }
  static void pump(tcp::socket& from, tcp::socket& to) {
    char data[16384];
    beast::error_code ec;
    while (true) {
      auto n = from.read_some(asio::buffer(data), ec);
      if (ec) break;
      asio::write(to, asio::buffer(data, n), ec);
      if (ec) break;
    }
    to.shutdown(tcp::socket::shutdown_send, ec);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t target_;
  int answer_;
  std::mutex mu_;
  std::string requestLine_, authorization_;
  std::thread thread_;
};

TEST_F(WebSocketTest, GoesThroughTheEnvironmentsProxy) {
  ConnectProxy proxy(gateway.port(), 200);
  const auto env = Env::fromMap({{"HTTP_PROXY", "http://agent:secret@127.0.0.1:" + std::to_string(proxy.port())}});
  WebSocketOptions options;
  options.env = &env;
  auto conn = dialWebSocket(Context::background(), url("gateway.test"), auth(), options);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(proxy.requestLine(), "CONNECT gateway.test:" + std::to_string(gateway.port()));
  EXPECT_EQ(proxy.authorization(), "Basic YWdlbnQ6c2VjcmV0");
  auto session = gateway.waitForSession("p1", kWait);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->send("through the tunnel"));
  auto msg = (*conn)->read();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->data, "through the tunnel");
  (*conn)->close();
  EXPECT_TRUE(session->waitClosed(kWait));
}

TEST_F(WebSocketTest, AProxyRefusalIsTheError) {
  ConnectProxy proxy(gateway.port(), 407);
  const auto env = Env::fromMap({{"http_proxy", "127.0.0.1:" + std::to_string(proxy.port())}});
  WebSocketOptions options;
  options.env = &env;
  auto conn = dialWebSocket(Context::background(), url("gateway.test"), auth(), options);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "proxy CONNECT refused: 407 Proxy Authentication Required");
}

// A TLS front for the test gateway: it takes TLS connections with a certificate of the
// test's own CA (for 127.0.0.1 and localhost) and relays the plain bytes to the gateway.
class TlsFront {
 public:
  TlsFront(const zelko::testing::TestCA& ca, std::uint16_t target, const char* address = "127.0.0.1")
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), 0)), target_(target) {
    tls_.use_certificate_chain_file(ca.certFile);
    tls_.use_private_key_file(ca.keyFile, asio::ssl::context::pem);
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsFront() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Link {
    Link(tcp::socket socket, asio::ssl::context& tls, asio::io_context& io) : front(std::move(socket), tls), back(io) {}
    asio::ssl::stream<tcp::socket> front;
    tcp::socket back;
    std::array<char, 16384> up{}, down{};
  };

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto link = std::make_shared<Link>(std::move(socket), tls_, io_);
      link->front.async_handshake(asio::ssl::stream_base::server, [this, link](beast::error_code ec) {
        if (ec) return;
        link->back.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target_),
                                 [link](beast::error_code ec) {
                                   if (ec) return;
                                   pump(link, link->front, link->back, link->up);
                                   pump(link, link->back, link->front, link->down);
                                 });
      });
      accept();
    });
  }
  template <class From, class To>
  static void pump(std::shared_ptr<Link> link, From& from, To& to, std::array<char, 16384>& buffer) {
    from.async_read_some(asio::buffer(buffer), [link, &from, &to, &buffer](beast::error_code ec, std::size_t n) {
      if (ec) {
        beast::error_code ignored;
        link->back.close(ignored);
        beast::get_lowest_layer(link->front).close(ignored);
        return;
      }
      asio::async_write(to, asio::buffer(buffer.data(), n), [link, &from, &to, &buffer](beast::error_code ec, std::size_t) {
        if (!ec) pump(link, from, to, buffer);
      });
    });
  }

  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_;
  std::uint16_t target_;
  std::thread thread_;
};

TEST_F(WebSocketTest, SecureChannelsTrustOnlyTheGivenAuthority) {
  zelko::testing::TempDir caDir("zelko-host-ca");
  const auto ca = zelko::testing::makeTestCA(caDir.path().string());
  ASSERT_EQ(ca.error, "");
  TlsFront front(ca, gateway.port());
  const auto wss = [&](const std::string& host, const std::string& pairing) {
    return "wss://" + host + ":" + std::to_string(front.port()) + "/ws/cli-supervisor/" + pairing + "/session";
  };
  WebSocketOptions options;
  options.env = &noProxy;

  // Without the test's authority the certificate is refused.
  auto untrusted = dialWebSocket(Context::background(), wss("127.0.0.1", "p1"), auth(), options);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message().starts_with("TLS handshake with 127.0.0.1: ")) << untrusted.error().message();

  // With it, by address and by name; each channel carries messages both ways.
  options.extraCAFile = ca.caFile;
  int n = 1;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const std::string pairing = "tls-" + std::to_string(n++);
    gateway.openRelay(pairing);
    auto conn = dialWebSocket(Context::background(), wss(host, pairing), auth(), options);
    ASSERT_TRUE(conn) << host << ": " << conn.error().message();
    auto session = gateway.waitForSession(pairing, kWait);
    ASSERT_TRUE(session) << host;
    EXPECT_EQ(session->authorization(), "Bearer token-1");
    std::thread answer([&] {
      auto msg = (*conn)->read();
      ASSERT_TRUE(msg);
      EXPECT_TRUE((*conn)->writeText("tls:" + msg->data));
    });
    EXPECT_EQ(session->exchange("ping", kWait), "tls:ping") << host;
    answer.join();
    (*conn)->close();
    EXPECT_TRUE(session->waitClosed(kWait)) << host;
  }

  // A certificate for another address is refused even from a trusted authority.
  TlsFront elsewhere(ca, gateway.port(), "127.0.0.2");
  auto wrongName = dialWebSocket(
      Context::background(), "wss://127.0.0.2:" + std::to_string(elsewhere.port()) + "/ws/cli-supervisor/p1/session",
      auth(), options);
  ASSERT_FALSE(wrongName);
  EXPECT_TRUE(wrongName.error().message().starts_with("TLS handshake with 127.0.0.2: ")) << wrongName.error().message();
}

}  // namespace
}  // namespace zelko::host
