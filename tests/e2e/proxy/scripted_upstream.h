#pragma once
// A provider that answers with bytes the test writes: each request on a connection gets
// the next answer of the script, which may hold interim answers, a body its status rules
// out, or nothing at all. It reads requests by their Content-Length and echoes the
// request's "tag" member into the answers ("{tag}" in the script is replaced by it, then
// "{len}" by the length of the body after its head).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelko::proxy::test {

class ScriptedUpstream {
 public:
  // One step of an answer: bytes, then a pause before the next step.
  struct Step {
    std::string bytes;
    std::chrono::milliseconds pauseAfter{0};
  };
  using Script = std::function<std::vector<Step>(int requestOnConnection, const std::string& tag)>;

  explicit ScriptedUpstream(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~ScriptedUpstream() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++connections_;
      std::lock_guard lock(mu_);
      open_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[65536];
    for (int n = 0;; ++n) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        const auto got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return finish(fd);
        in.append(buf, static_cast<std::size_t>(got));
      }
      std::size_t length = 0;
      const auto at = in.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::stoul(in.substr(at + 16));
      while (in.size() < end + 4 + length) {
        const auto got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return finish(fd);
        in.append(buf, static_cast<std::size_t>(got));
      }
      const auto body = nlohmann::json::parse(in.substr(end + 4, length), nullptr, false);
      const std::string tag = body.is_object() && body.contains("tag") && body["tag"].is_string() ? body["tag"].get<std::string>() : "";
      in.erase(0, end + 4 + length);
      for (auto step : script_(n, tag)) {
        for (std::size_t p; (p = step.bytes.find("{tag}")) != std::string::npos;) step.bytes.replace(p, 5, tag);
        // "{len}" is the length of what follows the head it is in.
        if (const auto p = step.bytes.find("{len}"); p != std::string::npos) {
          const auto head = step.bytes.find("\r\n\r\n", p);
          step.bytes.replace(p, 5, std::to_string(step.bytes.size() - (head + 4)));
        }
        if (::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) return finish(fd);
        std::this_thread::sleep_for(step.pauseAfter);
      }
    }
  }
  void finish(int fd) {
    std::lock_guard lock(mu_);
    std::erase(open_, fd);
    ::close(fd);
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A complete answer with a JSON body naming the tag.
inline std::string taggedAnswer(int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: {len}\r\n\r\n{\"answer-for\":\"{tag}\"}";
}

}  // namespace zelko::proxy::test
