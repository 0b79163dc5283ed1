// The stand-in tool: answers GET /management.html on 127.0.0.1 with the status its
// stand-in.conf (beside the program) names, and anything else with 404. With
// ignore_term=1 it ignores the terminate signal, so only a kill ends it.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string selfDir() {
  char path[PATH_MAX];
  const auto n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(n));
  return text.substr(0, text.rfind('/'));
}

}  // namespace

int main() {
  int port = 0, status = 200, ignoreTerm = 0;
  std::ifstream conf(selfDir() + "/stand-in.conf");
  for (std::string line; std::getline(conf, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const auto name = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (name == "port") port = value;
    if (name == "status") status = value;
    if (name == "ignore_term") ignoreTerm = value;
  }
  if (port <= 0) {
    std::fprintf(stderr, "stand-in tool: no port in stand-in.conf\n");
    return 2;
  }
  if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
    std::perror("stand-in tool: listen");
    return 3;
  }
  while (true) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    timeval limit{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
      const auto n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const bool page = request.rfind("GET /management.html ", 0) == 0;
    const int code = page ? status : 404;
    const std::string body = page ? "<html>stand-in management page</html>\n" : "not found\n";
    const std::string answer = "HTTP/1.1 " + std::to_string(code) + " Stand-in\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!::write(client, answer.data(), answer.size());
    ::close(client);
  }
}
