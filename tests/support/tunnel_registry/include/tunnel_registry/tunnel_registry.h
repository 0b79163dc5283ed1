#pragma once
// A stand-in for the gateway's tunnel registry on loopback ports:
// - a control port that reads the identify line, answers it as the test says (SUCCESS, a
//   rejection, nothing, or a hang-up), records every later line (pings among them) and
//   sends lines on command;
// - a relay port that reads the bind line of each relay connection and joins the
//   connection to the client that the relay request was made for;
// - a public port: each client that connects there gets a relay request of its own, and
//   once the bridge binds it, bytes flow between the client and the relay connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zelko::testsupport {

class TunnelRegistry {
 public:
  enum class Answer {
    success,  // {"action":"SUCCESS"}
    reject,   // {"action":"REJECTED","message":<rejectMessage>}
    silent,   // no answer; the connection stays open
    hangUp,   // close the connection after reading the identify line
  };

  TunnelRegistry();
  ~TunnelRegistry();
  TunnelRegistry(const TunnelRegistry&) = delete;
  TunnelRegistry& operator=(const TunnelRegistry&) = delete;

  std::uint16_t controlPort() const { return controlPort_; }
  std::uint16_t relayPort() const { return relayPort_; }
  std::uint16_t publicPort() const { return publicPort_; }
  std::string controlAddr() const { return "127.0.0.1:" + std::to_string(controlPort_); }
  std::string relayAddr() const { return "127.0.0.1:" + std::to_string(relayPort_); }

  // How the next identify lines are answered.
  void setAnswer(Answer answer, std::string rejectMessage = "");

  // Control connections accepted so far.
  std::size_t controlConnections() const;
  // Control connections that have ended since (closed by the peer, or by the registry).
  std::size_t endedControls() const;
  // Every identify line received, as sent (with its "\n").
  std::vector<std::string> identifyLines() const;
  // Every line after the identify line, on any control connection, as sent.
  std::vector<std::string> controlLines() const;
  std::size_t pings() const;
  // Sends a line (a "\n" is added) on the newest control connection; false when none is
  // open.
  bool sendControlLine(const std::string& line);
  // Sends {"action":"RELAY_REQUEST","relaySessionToken":token}.
  bool requestRelay(const std::string& token);
  // Closes every open control connection.
  void dropControl();

  // Relay connections accepted so far, and the bind lines they sent.
  std::size_t relayConnections() const;
  std::vector<std::string> bindLines() const;
  // Relay connections (after the bind line) that are still open.
  std::size_t openRelays() const;

  // Waits (real time) until the condition over this registry holds.
  bool waitUntil(const std::function<bool(const TunnelRegistry&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Control;
  struct Relay;

 private:
  void acceptControl();
  void acceptRelay();
  void acceptPublic();
  void readControl(std::shared_ptr<Control> control);
  void readBind(std::shared_ptr<Relay> relay);
  void changed() const;

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor control_;
  boost::asio::ip::tcp::acceptor relay_;
  boost::asio::ip::tcp::acceptor public_;
  std::uint16_t controlPort_ = 0;
  std::uint16_t relayPort_ = 0;
  std::uint16_t publicPort_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Answer answer_ = Answer::success;
  std::string rejectMessage_;
  std::size_t controlConnections_ = 0;
  std::size_t endedControls_ = 0;
  std::vector<std::string> identifyLines_;
  std::vector<std::string> controlLines_;
  std::vector<std::weak_ptr<Control>> controls_;
  std::size_t relayConnections_ = 0;
  std::vector<std::string> bindLines_;
  std::size_t openRelays_ = 0;
  std::uint64_t nextPublicToken_ = 1;
  // Public clients waiting for the bridge to bind their relay, by token.
  std::map<std::string, std::shared_ptr<boost::asio::ip::tcp::socket>> waitingClients_;
};

// A server on a loopback port that sends back every byte it receives, and ends its
// sending side once its peer has.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  std::uint16_t port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  std::size_t connections() const;
  // Closes the listening socket: later connections are refused.
  void closeListener();

 private:
  void accept();
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::size_t connections_ = 0;
};

}  // namespace zelko::testsupport
