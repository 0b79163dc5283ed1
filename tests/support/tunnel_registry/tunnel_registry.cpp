#include "tunnel_registry/tunnel_registry.h"

#include <array>
#include <deque>
#include <istream>

#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

namespace zelko::testsupport {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

tcp::endpoint loopbackAnyPort() { return {asio::ip::make_address("127.0.0.1"), 0}; }

void openAcceptor(tcp::acceptor& acceptor, std::uint16_t& port) {
  acceptor.open(tcp::v4());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(loopbackAnyPort());
  acceptor.listen();
  port = acceptor.local_endpoint().port();
}

// Copies both ways between two sockets with one buffer per direction; an end of
// stream is passed on as a half close, and the pair closes once both directions
// ended or either failed.
class Join : public std::enable_shared_from_this<Join> {
 public:
  Join(std::shared_ptr<tcp::socket> a, std::shared_ptr<tcp::socket> b, std::function<void()> closed)
      : a_(std::move(a)), b_(std::move(b)), closed_(std::move(closed)) {}
  void start() {
    pump(*a_, *b_, up_);
    pump(*b_, *a_, down_);
  }

 private:
  using Buffer = std::array<char, 64 * 1024>;
  void pump(tcp::socket& from, tcp::socket& to, Buffer& buffer) {
    auto self = shared_from_this();
    from.async_read_some(asio::buffer(buffer), [self, &from, &to, &buffer](const error_code& ec, std::size_t n) {
      if (self->over_) return;
      if (ec == asio::error::eof) {
        error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        if (++self->ended_ == 2) self->close();
        return;
      }
      if (ec) return self->close();
      asio::async_write(to, asio::buffer(buffer.data(), n), [self, &from, &to, &buffer](const error_code& ec, std::size_t) {
        if (ec) return self->close();
        self->pump(from, to, buffer);
      });
    });
  }
  void close() {
    if (over_) return;
    over_ = true;
    error_code ignored;
    a_->close(ignored);
    b_->close(ignored);
    if (closed_) closed_();
  }

  std::shared_ptr<tcp::socket> a_, b_;
  std::function<void()> closed_;
  std::unique_ptr<Buffer> upStore_ = std::make_unique<Buffer>(), downStore_ = std::make_unique<Buffer>();
  Buffer& up_ = *upStore_;
  Buffer& down_ = *downStore_;
  int ended_ = 0;
  bool over_ = false;
};

// Reads and drops everything until the peer closes, then calls closed.
class Drain : public std::enable_shared_from_this<Drain> {
 public:
  Drain(std::shared_ptr<tcp::socket> socket, std::function<void()> closed)
      : socket_(std::move(socket)), closed_(std::move(closed)) {}
  void start() {
    auto self = shared_from_this();
    socket_->async_read_some(asio::buffer(buffer_), [self](const error_code& ec, std::size_t) {
      if (ec) return self->closed_();
      self->start();
    });
  }

 private:
  std::shared_ptr<tcp::socket> socket_;
  std::function<void()> closed_;
  std::array<char, 4096> buffer_{};
};

// Sends back what it reads; ends its sending side when the peer has.
class Echo : public std::enable_shared_from_this<Echo> {
 public:
  explicit Echo(tcp::socket socket) : socket_(std::move(socket)) {}
  void start() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(*buffer_), [self](const error_code& ec, std::size_t n) {
      if (ec) {
        error_code ignored;
        self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      asio::async_write(self->socket_, asio::buffer(self->buffer_->data(), n), [self](const error_code& ec, std::size_t) {
        if (!ec) self->start();
      });
    });
  }

 private:
  tcp::socket socket_;
  std::unique_ptr<std::array<char, 64 * 1024>> buffer_ = std::make_unique<std::array<char, 64 * 1024>>();
};

}  // namespace

struct TunnelRegistry::Control {
  explicit Control(tcp::socket s) : socket(std::move(s)), buffer(64 * 1024) {}
  tcp::socket socket;
  asio::streambuf buffer;
  bool identified = false;
  std::deque<std::string> outbox;
  void send(std::shared_ptr<Control> self, std::string line) {
    outbox.push_back(std::move(line));
    if (outbox.size() == 1) writeNext(std::move(self));
  }
  void writeNext(std::shared_ptr<Control> self) {
    asio::async_write(socket, asio::buffer(outbox.front()), [self](const error_code& ec, std::size_t) {
      self->outbox.pop_front();
      if (!ec && !self->outbox.empty()) self->writeNext(self);
    });
  }
};

struct TunnelRegistry::Relay {
  explicit Relay(tcp::socket s) : socket(std::make_shared<tcp::socket>(std::move(s))), buffer(4096) {}
  std::shared_ptr<tcp::socket> socket;
  asio::streambuf buffer;
};

TunnelRegistry::TunnelRegistry() : control_(io_), relay_(io_), public_(io_) {
  openAcceptor(control_, controlPort_);
  openAcceptor(relay_, relayPort_);
  openAcceptor(public_, publicPort_);
  acceptControl();
  acceptRelay();
  acceptPublic();
  thread_ = std::thread([this] { io_.run(); });
}

TunnelRegistry::~TunnelRegistry() {
  io_.stop();
  thread_.join();
}

void TunnelRegistry::changed() const { changed_.notify_all(); }

void TunnelRegistry::setAnswer(Answer answer, std::string rejectMessage) {
  std::lock_guard lock(mu_);
  answer_ = answer;
  rejectMessage_ = std::move(rejectMessage);
}

void TunnelRegistry::acceptControl() {
  control_.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (ec) return;
    auto control = std::make_shared<Control>(std::move(socket));
    {
      std::lock_guard lock(mu_);
      ++controlConnections_;
      controls_.push_back(control);
    }
    changed();
    readControl(control);
    acceptControl();
  });
}

void TunnelRegistry::readControl(std::shared_ptr<Control> control) {
  asio::async_read_until(control->socket, control->buffer, '\n', [this, control](const error_code& ec, std::size_t n) {
    if (ec) {
      error_code ignored;
      control->socket.close(ignored);
      {
        std::lock_guard lock(mu_);
        ++endedControls_;
      }
      changed();
      return;
    }
    std::string line(asio::buffers_begin(control->buffer.data()), asio::buffers_begin(control->buffer.data()) + n);
    control->buffer.consume(n);
    if (!control->identified) {
      control->identified = true;
      Answer answer;
      std::string rejectMessage;
      {
        std::lock_guard lock(mu_);
        identifyLines_.push_back(line);
        answer = answer_;
        rejectMessage = rejectMessage_;
      }
      changed();
      switch (answer) {
        case Answer::success:
          control->send(control, "{\"action\":\"SUCCESS\"}\n");
          break;
        case Answer::reject:
          control->send(control, nlohmann::json{{"action", "REJECTED"}, {"message", rejectMessage}}.dump() + "\n");
          break;
        case Answer::silent:
          break;
        case Answer::hangUp: {
          error_code ignored;
          control->socket.close(ignored);
          {
            std::lock_guard lock(mu_);
            ++endedControls_;
          }
          changed();
          return;
        }
      }
    } else {
      {
        std::lock_guard lock(mu_);
        controlLines_.push_back(line);
      }
      changed();
    }
    readControl(control);
  });
}

std::size_t TunnelRegistry::controlConnections() const {
  std::lock_guard lock(mu_);
  return controlConnections_;
}

std::size_t TunnelRegistry::endedControls() const {
  std::lock_guard lock(mu_);
  return endedControls_;
}

std::vector<std::string> TunnelRegistry::identifyLines() const {
  std::lock_guard lock(mu_);
  return identifyLines_;
}

std::vector<std::string> TunnelRegistry::controlLines() const {
  std::lock_guard lock(mu_);
  return controlLines_;
}

std::size_t TunnelRegistry::pings() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& line : controlLines_) n += line == "{\"action\":\"PING\"}\n";
  return n;
}

bool TunnelRegistry::sendControlLine(const std::string& line) {
  std::shared_ptr<Control> newest;
  {
    std::lock_guard lock(mu_);
    for (auto it = controls_.rbegin(); it != controls_.rend() && !newest; ++it) newest = it->lock();
  }
  if (!newest) return false;
  asio::post(io_, [newest, line] {
    if (newest->socket.is_open()) newest->send(newest, line + "\n");
  });
  return true;
}

bool TunnelRegistry::requestRelay(const std::string& token) {
  return sendControlLine(nlohmann::json{{"action", "RELAY_REQUEST"}, {"relaySessionToken", token}}.dump());
}

void TunnelRegistry::dropControl() {
  std::vector<std::shared_ptr<Control>> open;
  {
    std::lock_guard lock(mu_);
    for (auto& weak : controls_) {
      if (auto control = weak.lock()) open.push_back(control);
    }
  }
  asio::post(io_, [open] {
    for (auto& control : open) {
      error_code ignored;
      control->socket.shutdown(tcp::socket::shutdown_both, ignored);
      control->socket.close(ignored);
    }
  });
}

void TunnelRegistry::acceptRelay() {
  relay_.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (ec) return;
    {
      std::lock_guard lock(mu_);
      ++relayConnections_;
    }
    changed();
    readBind(std::make_shared<Relay>(std::move(socket)));
    acceptRelay();
  });
}

void TunnelRegistry::readBind(std::shared_ptr<Relay> relay) {
  asio::async_read_until(*relay->socket, relay->buffer, '\n', [this, relay](const error_code& ec, std::size_t n) {
    if (ec) return;
    std::string line(asio::buffers_begin(relay->buffer.data()), asio::buffers_begin(relay->buffer.data()) + n);
    relay->buffer.consume(n);
    std::string token;
    auto bind = nlohmann::json::parse(line, nullptr, false);
    if (bind.is_object() && bind.contains("relaySessionToken") && bind["relaySessionToken"].is_string()) {
      token = bind["relaySessionToken"].get<std::string>();
    }
    std::shared_ptr<tcp::socket> client;
    {
      std::lock_guard lock(mu_);
      bindLines_.push_back(line);
      ++openRelays_;
      if (auto it = waitingClients_.find(token); it != waitingClients_.end()) {
        client = it->second;
        waitingClients_.erase(it);
      }
    }
    changed();
    auto closed = [this] {
      {
        std::lock_guard lock(mu_);
        --openRelays_;
      }
      changed();
    };
    if (!client) {
      // Bound to nothing the registry knows: hold it open until the bridge closes it.
      std::make_shared<Drain>(relay->socket, closed)->start();
      return;
    }
    // Bytes that came after the bind line go to the client first.
    auto early = std::make_shared<std::string>(asio::buffers_begin(relay->buffer.data()),
                                               asio::buffers_end(relay->buffer.data()));
    asio::async_write(*client, asio::buffer(*early), [relay, client, early, closed](const error_code& ec, std::size_t) {
      if (ec) {
        error_code ignored;
        relay->socket->close(ignored);
        return closed();
      }
      std::make_shared<Join>(relay->socket, client, closed)->start();
    });
  });
}

void TunnelRegistry::acceptPublic() {
  public_.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (ec) return;
    auto client = std::make_shared<tcp::socket>(std::move(socket));
    std::string token;
    {
      std::lock_guard lock(mu_);
      token = "public-" + std::to_string(nextPublicToken_++);
      waitingClients_[token] = client;
    }
    if (!requestRelay(token)) {
      std::lock_guard lock(mu_);
      waitingClients_.erase(token);
      error_code ignored;
      client->close(ignored);
    }
    acceptPublic();
  });
}

std::size_t TunnelRegistry::relayConnections() const {
  std::lock_guard lock(mu_);
  return relayConnections_;
}

std::vector<std::string> TunnelRegistry::bindLines() const {
  std::lock_guard lock(mu_);
  return bindLines_;
}

std::size_t TunnelRegistry::openRelays() const {
  std::lock_guard lock(mu_);
  return openRelays_;
}

bool TunnelRegistry::waitUntil(const std::function<bool(const TunnelRegistry&)>& condition,
                               std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition(*this)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

EchoServer::EchoServer() : acceptor_(io_) {
  openAcceptor(acceptor_, port_);
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

EchoServer::~EchoServer() {
  io_.stop();
  thread_.join();
}

std::size_t EchoServer::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void EchoServer::closeListener() {
  asio::post(io_, [this] {
    error_code ignored;
    acceptor_.close(ignored);
  });
}

void EchoServer::accept() {
  acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (ec) return;
    {
      std::lock_guard lock(mu_);
      ++connections_;
    }
    std::make_shared<Echo>(std::move(socket))->start();
    accept();
  });
}

}  // namespace zelko::testsupport
