#pragma once
// A running proxy service over stand-in providers, and a small blocking HTTP client.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/context.h"
#include "proxy/bcrypt.h"
#include "proxy/config.h"
#include "proxy/service.h"
#include "stand_in_providers/stand_in_provider.h"
#include "test_support/eventually.h"
#include "test_support/loopback.h"
#include "test_support/temp_dir.h"

namespace zelko::proxy::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Json = nlohmann::ordered_json;
using testsupport::ProviderKind;
using testsupport::StandInProvider;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

inline Reply toReply(http::response<http::string_body>& res) {
  Reply r;
  r.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.headers[name] = std::string(f.value());
  }
  r.body = res.body();
  return r;
}

// One keep-alive client connection to the proxy.
class Client {
 public:
  explicit Client(int port, const std::string& bindAddress = "") : socket_(ioc_) {
    tcp::endpoint to(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    socket_.open(tcp::v4());
    if (!bindAddress.empty()) socket_.bind(tcp::endpoint(net::ip::make_address(bindAddress), 0));
    socket_.connect(to);
  }
  Reply send(http::verb method, const std::string& target, const std::string& body = "",
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (auto& [k, v] : headers) req.set(k, v);
    if (!body.empty() || method == http::verb::post) {
      if (req[http::field::content_type].empty()) req.set(http::field::content_type, "application/json");
      req.body() = body;
      req.prepare_payload();
    }
    http::write(socket_, req);
    return read();
  }
  Reply post(const std::string& target, const Json& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return send(http::verb::post, target, body.dump(), std::move(headers));
  }
  Reply get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return send(http::verb::get, target, "", std::move(headers));
  }
  Reply read() {
    http::response_parser<http::string_body> parser;
    parser.body_limit(256u << 20);
    http::read(socket_, buffer_, parser);
    return toReply(parser.get());
  }
  void writeRaw(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
  // True once the proxy has sent something or closed the connection within the time, so
  // that read() does not wait on a proxy that never answers.
  bool readableWithin(std::chrono::milliseconds within) {
    if (buffer_.size() > 0) return true;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
  }
  // True once the proxy has closed the connection (reads EOF within the time).
  bool closedByPeer(std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
    socket_.non_blocking(true);
    const auto end = std::chrono::steady_clock::now() + within;
    char c;
    while (std::chrono::steady_clock::now() < end) {
      boost::system::error_code ec;
      socket_.read_some(net::buffer(&c, 1), ec);
      if (ec == net::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      socket_.non_blocking(false);
      return ec == net::error::eof || ec == net::error::connection_reset;
    }
    socket_.non_blocking(false);
    return false;
  }
  void close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }
  tcp::socket& socket() { return socket_; }
  beast::flat_buffer& buffer() { return buffer_; }

 private:
  net::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// An IPv4 address of this machine outside 127.0.0.0/8, or "" when it has none.
inline std::string nonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// One request on a fresh connection to the proxy at address (not necessarily loopback).
inline Reply sendFrom(const std::string& address, int port, http::verb method, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = "") {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address(address), static_cast<unsigned short>(port)));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "x");
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  return toReply(res);
}

using zelko::testing::eventually;
using zelko::testing::loopbackAnswers;

// The proxy running in a thread of its own with the given record, written to
// dir/config.yaml first (as the model bridge does).
class RunningProxy {
 public:
  RunningProxy(Config config, const std::filesystem::path& dir, ServiceOptions options = fastOptions())
      : configPath_(dir / "config.yaml"), ctx_(Context::withCancel(Context::background())) {
    if (config.port == 0) config.port = testing::freePort();
    if (config.host.empty()) config.host = "127.0.0.1";
    port_ = config.port;
    auto saved = saveConfigFile(configPath_, config);
    EXPECT_TRUE(saved) << saved.error().message();
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    auto service = Service::build(std::move(config), configPath_, std::move(options));
    if (!service) {
      buildError_ = service.error().message();
      return;
    }
    service_ = std::move(*service);
    thread_ = std::thread([this] { result_ = service_->run(ctx_); });
    eventually([&] { return loopbackAnswers(port_); }, std::chrono::seconds(5));
  }
  ~RunningProxy() { stop(); }
  void stop() {
    ctx_.cancel();
    if (thread_.joinable()) thread_.join();
  }
  static ServiceOptions fastOptions() {
    ServiceOptions o;
    o.threads = 2;
    o.reloadInterval = std::chrono::milliseconds(50);
    o.upstreamConnectTimeout = std::chrono::milliseconds(2000);
    o.upstreamResponseTimeout = std::chrono::milliseconds(3000);
    return o;
  }
  int port() const { return port_; }
  Service::BodyUse bodyUse() const { return service_->bodyUse(); }
  const std::filesystem::path& configPath() const { return configPath_; }
  const std::string& buildError() const { return buildError_; }
  const Status& result() const { return result_; }
  std::vector<std::string> log() const {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  bool logContains(const std::string& text) const {
    for (const auto& l : log()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
    return eventually([&] { return logContains(text); }, timeout);
  }

 private:
  std::filesystem::path configPath_;
  Context ctx_;
  int port_ = 0;
  std::unique_ptr<Service> service_;
  std::thread thread_;
  Status result_;
  std::string buildError_;
  mutable std::mutex logMutex_;
  std::vector<std::string> log_;
};

// One server-sent event of a streamed answer.
struct SseEvent {
  std::string name;  // empty when the event line is absent
  Json data;         // discarded for "[DONE]" and other text
  std::string raw;
};

inline std::vector<SseEvent> sseEvents(const std::string& body) {
  std::vector<SseEvent> out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find("\n\n", pos);
    if (end == std::string::npos) end = body.size();
    std::string block = body.substr(pos, end - pos);
    pos = end + 2;
    SseEvent e;
    std::string data;
    size_t at = 0;
    while (at < block.size()) {
      size_t nl = block.find('\n', at);
      if (nl == std::string::npos) nl = block.size();
      std::string line = block.substr(at, nl - at);
      at = nl + 1;
      if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
      if (line.rfind("data: ", 0) == 0) data += line.substr(6);
    }
    if (data.empty()) continue;
    e.raw = data;
    e.data = Json::parse(data, nullptr, false);
    out.push_back(std::move(e));
  }
  return out;
}

// The proxy over one stand-in provider of each shape: "gpt-stand-in" (alias "fast") on an
// OpenAI-shaped account, "claude-stand-in" (alias "sonnet") on a Claude account and
// "gemini-stand-in" on a Gemini account.
class ThreeProviders : public ::testing::Test {
 protected:
  ThreeProviders() {
    Config c = defaultConfig();
    c.openaiCompatibility = {OpenAICompatibility{"local", openai.baseUrl() + "/v1", {"openai-key"}, {{"gpt-stand-in", "fast"}}, {}}};
    c.claudeApiKey = {KeyAccount{"claude-key", claude.baseUrl(), {{"claude-stand-in", "sonnet"}}, {}}};
    c.geminiApiKey = {KeyAccount{"gemini-key", gemini.baseUrl(), {{"gemini-stand-in", ""}}, {}}};
    proxy = std::make_unique<RunningProxy>(c, dir.path());
  }
  StandInProvider openai{ProviderKind::openai};
  StandInProvider claude{ProviderKind::claude};
  StandInProvider gemini{ProviderKind::gemini};
  testing::TempDir dir;
  std::unique_ptr<RunningProxy> proxy;
};
// A management key and a record whose management API takes it (a cheap hash, for tests).
inline constexpr const char* kTestManagementKey = "cpa_ManagementKeyForTests0123456789";
inline void enableManagement(Config& config) {
  auto hash = bcryptHash(kTestManagementKey, 4);
  EXPECT_TRUE(hash);
  if (hash) config.remoteManagement.secretKey = *hash;
}
inline std::vector<std::pair<std::string, std::string>> managementAuth() { return {{"X-Management-Key", kTestManagementKey}}; }

inline Json chat(const std::string& model, const std::string& text, bool stream = false) {
  Json j{{"model", model}, {"messages", Json::array({Json{{"role", "user"}, {"content", text}}})}};
  if (stream) j["stream"] = true;
  return j;
}

}  // namespace zelko::proxy::test
