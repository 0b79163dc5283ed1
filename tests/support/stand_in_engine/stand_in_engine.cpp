#include "stand_in_engine/stand_in_engine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace zelko::testsupport {

namespace {

using json = nlohmann::json;

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of a query parameter of the target, decoded; empty when absent.
std::string queryValue(const std::string& target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return "";
  std::string_view query(target);
  query.remove_prefix(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

bool processLives(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // An ended child that was not reaped yet does not run.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren == std::string::npos || text.compare(paren + 2, 1, "Z") != 0;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string httpAnswer(int code, std::string_view reason, const std::string& body) {
  std::ostringstream out;
  out << "HTTP/1.1 " << code << ' ' << reason << "\r\nApi-Version: 1.43\r\nContent-Type: application/json\r\n"
      << "Content-Length: " << body.size() << "\r\nConnection: close\r\n\r\n"
      << body;
  return out.str();
}

}  // namespace

StandInEngine::StandInEngine(std::filesystem::path socket, Mode mode) : socket_(std::move(socket)), mode_(mode) {
  std::error_code ec;
  std::filesystem::remove(socket_, ec);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_.native().size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::strcpy(addr.sun_path, socket_.c_str());
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error(std::string("stand-in engine: bind: ") + std::strerror(errno));
  }
  if (mode_ == Mode::refuse) return;  // bound, never listening: connect() is refused
  if (::listen(listenFd_, 16) != 0) throw std::runtime_error("stand-in engine: listen");
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("stand-in engine: pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  thread_ = std::thread([this] { serve(); });
}

StandInEngine::~StandInEngine() {
  if (wakeWrite_ >= 0) {
    (void)!::write(wakeWrite_, "x", 1);
    thread_.join();
    ::close(wakeWrite_);
    ::close(wakeRead_);
  }
  for (int fd : held_) ::close(fd);
  if (listenFd_ >= 0) ::close(listenFd_);
  std::error_code ec;
  std::filesystem::remove(socket_, ec);
}

void StandInEngine::setContainers(std::vector<EngineContainer> containers) {
  std::lock_guard lock(mu_);
  containers_ = std::move(containers);
}

void StandInEngine::followDockerState(std::filesystem::path folder) {
  std::lock_guard lock(mu_);
  dockerState_ = std::move(folder);
}

std::vector<std::string> StandInEngine::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void StandInEngine::serve() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
  }
}

std::vector<EngineContainer> StandInEngine::containers() const {
  std::lock_guard lock(mu_);
  if (dockerState_.empty()) return containers_;
  std::ifstream in(dockerState_ / "containers.json");
  const auto state = json::parse(in, nullptr, false);
  std::vector<EngineContainer> out;
  if (!state.is_object()) return out;
  for (const auto& [name, c] : state.items()) {
    const bool running = c.value("status", "") == "running" && processLives(c.value("pid", 0));
    out.push_back({name, running ? "running" : "exited"});
  }
  return out;
}

std::string StandInEngine::listBody(const std::string& target) const {
  const auto all = queryValue(target, "all");
  const bool showAll = all == "1" || all == "true";
  std::vector<std::regex> patterns;
  if (const auto filters = queryValue(target, "filters"); !filters.empty()) {
    const auto parsed = json::parse(filters);  // a bad filter throws: answered with 400
    for (const auto& p : parsed.value("name", json::array())) patterns.emplace_back(p.get<std::string>());
  }
  json list = json::array();
  for (const auto& c : containers()) {
    std::string state = c.state;
    for (auto& ch : state) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!showAll && state != "running") continue;
    bool match = patterns.empty();
    for (const auto& p : patterns) match = match || std::regex_search(c.name, p) || std::regex_search("/" + c.name, p);
    if (!match) continue;
    list.push_back({{"Id", std::string(64, 'a')},
                    {"Names", {"/" + c.name}},
                    {"Image", "vezozozaz/devarizarar:latest"},
                    {"State", c.state},
                    {"Status", state == "running" ? "Up 5 minutes" : "Exited (0) 5 minutes ago"}});
  }
  return list.dump();
}

void StandInEngine::answer(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::string method, target;
  std::istringstream(request) >> method >> target;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(target);
  }
  switch (mode_) {
    case Mode::hang: {
      std::lock_guard lock(mu_);
      held_.push_back(fd);
      return;
    }
    case Mode::garbage:
      writeAll(fd, "\x01\x02 this is not an engine\r\n\r\n");
      break;
    case Mode::notAList:
      writeAll(fd, httpAnswer(200, "OK", R"({"containers":"devarizarar running"})"));
      break;
    case Mode::error:
      writeAll(fd, httpAnswer(500, "Internal Server Error", R"({"message":"stand-in engine failure"})"));
      break;
    case Mode::huge: {
      json list = json::array();
      const json entry = {{"Names", {"/filler"}}, {"State", "running"}, {"Labels", {{"pad", std::string(4000, 'x')}}}};
      for (int i = 0; i < 1000; ++i) list.push_back(entry);
      writeAll(fd, httpAnswer(200, "OK", list.dump()));
      break;
    }
    case Mode::refuse:
    case Mode::serve:
      if (method != "GET" || target.rfind("/containers/json", 0) != 0) {
        writeAll(fd, httpAnswer(404, "Not Found", R"({"message":"page not found"})"));
        break;
      }
      try {
        writeAll(fd, httpAnswer(200, "OK", listBody(target)));
      } catch (const std::exception& e) {
        writeAll(fd, httpAnswer(400, "Bad Request", json{{"message", e.what()}}.dump()));
      }
      break;
  }
  ::close(fd);
}

}  // namespace zelko::testsupport
