// Upstreams over HTTPS: the certificate must chain to a trusted CA and name the host.
// The test makes its own CA-less certificate for "localhost" with the openssl tool and
// trusts it through SSL_CERT_FILE, which the system's CA store loading honours.
#include <stdlib.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "common/process.h"
#include "proxy_fixture.h"

namespace zelko::proxy::test {
namespace {

namespace ssl = net::ssl;

// A one-thread HTTPS server answering every request with a Claude-shaped message.
class TlsProvider {
 public:
  TlsProvider(const std::string& cert, const std::string& key) : tls_(ssl::context::tls_server), acceptor_(ioc_) {
    tls_.use_certificate_chain_file(cert);
    tls_.use_private_key_file(key, ssl::context::pem);
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsProvider() {
    stopping_ = true;
    boost::system::error_code ec;
    { tcp::socket poke(ioc_); poke.connect(acceptor_.local_endpoint(), ec); }
    thread_.join();
  }
  int port() const { return port_; }
  int served() const { return served_; }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) continue;  // the proxy refused our certificate
      beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(stream, buf, req, ec);
      if (ec) continue;
      http::response<http::string_body> res{http::status::ok, 11};
      res.set(http::field::content_type, "application/json");
      res.body() = R"({"type":"message","content":[{"type":"text","text":"over tls"}]})";
      res.keep_alive(false);
      res.prepare_payload();
      // Counted before the answer leaves: the test reads the count as soon as the
      // proxy has passed the answer on.
      ++served_;
      http::write(stream, res, ec);
      stream.shutdown(ec);
    }
  }
  net::io_context ioc_;
  ssl::context tls_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<int> served_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(TlsUpstream, ChecksTheCertificateAndTheHostName) {
  testing::TempDir dir;
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  ProcessSpec spec;
  spec.program = "openssl";
  spec.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
               "-addext", "subjectAltName=DNS:localhost", "-keyout", key, "-out", cert};
  auto made = systemProcessRunner().run(Context::background(), spec);
  ASSERT_TRUE(made && made->status()) << (made ? made->err : made.error().message());
  TlsProvider provider(cert, key);

  struct Case {
    const char* name;
    std::string host;
    bool trusted;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"trusted certificate for the host", "localhost", true, 200},
           {"trusted certificate for another name", "127.0.0.1", true, 502},
           {"untrusted certificate", "localhost", false, 502},
       }) {
    if (c.trusted) ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    else ::setenv("SSL_CERT_FILE", (dir / "none.pem").c_str(), 1);
    testing::TempDir run;
    Config config = defaultConfig();
    config.claudeApiKey = {KeyAccount{"k", "https://" + c.host + ":" + std::to_string(provider.port()), {{"tls-model", ""}}, {}}};
    RunningProxy proxy(config, run.path());
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_EQ(proxy.buildError(), "");
    Client client(proxy.port());
    const int before = provider.served();
    auto r = client.post("/v1/messages", Json{{"model", "tls-model"}, {"max_tokens", 1}, {"messages", Json::array()}});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(provider.served() - before, c.status == 200 ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace zelko::proxy::test
