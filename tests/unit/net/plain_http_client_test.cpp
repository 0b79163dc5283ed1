// The plain client against a peer that writes exactly the bytes a case gives, so
// that framing, truncation, caps and time limits meet the parser as they would on the
// wire.
#include "net/plain_http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelko::net {
namespace {

using namespace std::chrono_literals;

struct Piece {
  std::string bytes;
  std::chrono::milliseconds pauseBefore{0};
};

// Accepts connections on a loopback port; each reads the request head and gets the
// pieces in order, then the connection closes (or stays open with holdOpen, until
// the peer is destroyed).
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Piece> pieces, bool holdOpen = false)
      : pieces_(std::move(pieces)), holdOpen_(holdOpen) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path = "/x") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void serve() {
    std::vector<int> held;
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) break;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
      {
        std::lock_guard lock(mu_);
        heads_.push_back(head);
      }
      for (const auto& p : pieces_) {
        std::this_thread::sleep_for(p.pauseBefore);
        if (::send(fd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL) < 0) break;
      }
      if (holdOpen_) {
        held.push_back(fd);
      } else {
        ::close(fd);
      }
    }
    for (int fd : held) ::close(fd);
  }

  std::vector<Piece> pieces_;
  bool holdOpen_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

TEST(PlainHttpClient, FramesCapsAndRejectsAnswersAsTheyArriveOnTheWire) {
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    std::size_t maxBody;
    int status;             // 0: an error
    std::string body;       // the body kept, or the innermost error's message
    bool cut = false;
    bool holdOpen = false;  // the peer keeps the connection open after the pieces
  };
  const Case cases[] = {
      {"length-framed", {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}, 100, 200, "hello"},
      {"length-framed on a kept-open connection",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}, 100, 200, "hello", false, true},
      {"chunked, split across writes",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi"}, {"ki\r\n5;ext=1\r\npedia\r\n0\r\nX-T: 1\r\n\r\n"}},
       100, 200, "Wikipedia", false, true},
      {"until the connection closes", {{"HTTP/1.0 200 OK\r\n\r\nall of "}, {"it"}}, 100, 200, "all of it"},
      {"interim answer first", {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"}},
       100, 201, "ok"},
      {"no body after 204 even while the connection stays open", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, 100, 204, "",
       false, true},
      {"a bare LF ends lines too", {{"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"}}, 100, 200, "ok"},
      {"body past the cap", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"}}, 4, 200, "0123", true},
      {"chunked body past the cap", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n"}}, 4, 200,
       "abcd", true, true},
      {"status only", {{"HTTP/1.1 500 Oops\r\nContent-Length: 9\r\n\r\n"}}, 0, 500, "", true, true},
      {"truncated length-framed body", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"}}, 100, 0,
       "the answer ended after 4 of 10 body bytes"},
      {"truncated chunk", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nabc"}}, 100, 0,
       "the answer ended after 3 of 8 body bytes"},
      {"bad chunk size", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}}, 100, 0,
       "malformed answer: bad chunk size"},
      {"chunk longer than its size", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"}},
       100, 0, "malformed answer: chunk longer than its size"},
      {"not HTTP", {{"SSH-2.0-OpenSSH_9.2\r\n\r\n"}}, 100, 0, "malformed answer: not an HTTP/1.x status line"},
      {"HTTP/2 preface", {{"HTTP/2 200\r\n\r\n"}}, 100, 0, "malformed answer: not an HTTP/1.x status line"},
      {"status code not three digits", {{"HTTP/1.1 20 OK\r\n\r\n"}}, 100, 0,
       "malformed answer: not an HTTP/1.x status line"},
      {"header line without a name", {{"HTTP/1.1 200 OK\r\n: x\r\n\r\n"}}, 100, 0,
       "malformed answer: a header line without a name"},
      {"conflicting lengths", {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"}}, 100, 0,
       "malformed answer: conflicting Content-Length headers"},
      {"negative length", {{"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"}}, 100, 0,
       "malformed answer: bad Content-Length"},
      {"closed before answering", {}, 100, 0, "the server closed the connection without answering"},
      {"ended inside the headers", {{"HTTP/1.1 200 OK\r\nX-A: 1"}}, 100, 0, "the answer ended inside its headers"},
      {"silent peer", {}, 100, 0, "request timed out after 300ms", false, true},
      {"slow peer cut off by the time limit",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}, {"a", 100ms}, {"b", 100ms}, {"c", 100ms}, {"d", 100ms}},
       100, 0, "request timed out after 300ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(c.pieces, c.holdOpen);
    auto client = newPlainHttpClient();
    auto r = client->send(Context::background(), {.url = peer.url(), .timeout = 300ms, .maxBody = c.maxBody});
    if (c.status == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().root().message(), c.body);
      EXPECT_TRUE(r.error().is(ErrorKind::network) || r.error().is(ErrorKind::deadlineExceeded));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->bodyCut, c.cut);
  }
}

TEST(PlainHttpClient, SendsOneRequestWithItsHeadersAndBody) {
  ScriptedPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
  auto r = newPlainHttpClient()->send(
      Context::background(),
      {.method = "POST",
       .url = peer.url("/p?q=1#frag"),
       .headers = {{"Authorization", "Bearer t"}, {"Accept", "application/json"}, {"Content-Length", "99"}},
       .body = "abc"});
  ASSERT_TRUE(r) << r.error().message();
  const auto heads = peer.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), "POST /p?q=1 HTTP/1.1");
  EXPECT_NE(heads[0].find("\r\nAuthorization: Bearer t\r\n"), std::string::npos);
  EXPECT_NE(heads[0].find("\r\nContent-Length: 3\r\n"), std::string::npos);
  EXPECT_EQ(heads[0].find("Content-Length: 99"), std::string::npos);
  // The caller's Accept replaces the default one rather than joining it.
  EXPECT_NE(heads[0].find("\r\nAccept: application/json\r\n"), std::string::npos);
  EXPECT_EQ(heads[0].find("*/*"), std::string::npos);
  EXPECT_NE(heads[0].find("\r\nConnection: close\r\n"), std::string::npos);

  auto injected = newPlainHttpClient()->send(Context::background(),
                                             {.url = peer.url(), .headers = {{"X-A", "1\r\nX-Evil: 1"}}});
  ASSERT_FALSE(injected);
  EXPECT_EQ(peer.heads().size(), 1u);
}

// Records what is handed on to it.
class OnwardRecorder final : public HttpClient {
 public:
  Result<HttpResponse> send(const Context&, const HttpRequest& request) override {
    seen.push_back(request);
    HttpResponse r;
    r.status = 200;
    return r;
  }
  std::vector<HttpRequest> seen;
};

TEST(PlainHttpClient, RedirectsAwayFromThisMachineGoOnwardWithoutCredentials) {
  ScriptedPeer peer({{"HTTP/1.1 303 See Other\r\nLocation: https://gateway.example/next\r\nContent-Length: 0\r\n\r\n"}});
  auto onward = std::make_shared<OnwardRecorder>();
  auto r = newPlainHttpClient(onward)->send(
      Context::background(),
      {.method = "POST", .url = peer.url(), .headers = {{"Authorization", "Bearer t"}, {"X-Keep", "1"}}, .body = "b",
       .timeout = 5s});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(onward->seen.size(), 1u);
  const auto& next = onward->seen[0];
  EXPECT_EQ(next.url, "https://gateway.example/next");
  EXPECT_EQ(next.method, "GET");
  EXPECT_FALSE(next.body);
  EXPECT_FALSE(findHeader(next.headers, "Authorization"));
  EXPECT_EQ(findHeader(next.headers, "X-Keep"), "1");
  EXPECT_GT(next.timeout, 0ms);
  EXPECT_LE(next.timeout, 5s);

  auto alone = newPlainHttpClient()->send(Context::background(), {.url = peer.url()});
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().root().message(), "refused a redirect away from this machine: \"https://gateway.example/next\"");
}

TEST(PlainHttpClient, ServesOnlyLoopbackHttpAndUnixSockets) {
  struct Case {
    HttpRequest request;
    bool served;
  };
  const Case cases[] = {
      {{.url = "http://localhost:8090/health"}, true},
      {{.url = "http://LOCALHOST/health"}, true},
      {{.url = "http://127.0.0.1:9/x"}, true},
      {{.url = "http://[::1]:9/x"}, true},
      {{.url = "https://127.0.0.1/x"}, false},
      {{.url = "http://127.0.0.2/x"}, false},
      {{.url = "http://gateway.example/x"}, false},
      {{.url = "http://user@127.0.0.1/x"}, false},
      {{.url = "http://127.0.0.1:99999/x"}, false},
      {{.url = "http://localhost/containers/json", .unixSocket = "/run/docker.sock"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(servedByPlainClient(c.request), c.served) << c.request.url;
}

}  // namespace
}  // namespace zelko::net
