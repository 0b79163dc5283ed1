#include "net/plain_http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/text.h"
#include "http_target.h"

namespace zelko::net {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a cancelled context is noticed within one.
constexpr std::chrono::milliseconds kWaitSlice{50};
// A chunk-size line is a few hex digits and perhaps an extension.
constexpr std::size_t kChunkLineCap = 4096;

bool hasLineBreak(std::string_view s) {
  return s.find('\r') != std::string_view::npos || s.find('\n') != std::string_view::npos;
}

std::string systemError(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The time limits of one exchange: the tighter of the context's deadline and the
// request's own timeout, over connecting, sending and reading (redirects included).
class Limits {
 public:
  Limits(const Context& ctx, std::chrono::milliseconds timeout) : ctx_(ctx), timeout_(timeout) {
    if (auto left = ctx.remaining()) {
      deadline_ = Clock::now() + *left;
      contextLimits_ = true;
    }
    if (timeout.count() > 0) {
      const auto own = Clock::now() + timeout;
      if (!deadline_ || own < *deadline_) {
        deadline_ = own;
        contextLimits_ = false;
      }
    }
  }

  const Context& ctx() const { return ctx_; }

  std::chrono::milliseconds left() const {
    if (!deadline_) return std::chrono::milliseconds::max();
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()));
  }

  Error ended() const {
    if (auto err = ctx_.err()) return *err;
    if (contextLimits_) return Error("context deadline exceeded", ErrorKind::deadlineExceeded);
    return Error(fmt::format("request timed out after {}", formatDuration(timeout_)), ErrorKind::deadlineExceeded);
  }

  // Blocks until fd is ready for events, the context ends or the time is up.
  Status wait(int fd, short events) const {
    while (true) {
      if (ctx_.done()) return std::unexpected(ended());
      const auto remaining = left();
      if (remaining.count() == 0) return std::unexpected(ended());
      pollfd p{fd, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min(remaining, kWaitSlice).count()));
      if (r > 0) return {};
      if (r < 0 && errno != EINTR) return fail("wait for the server: " + systemError(errno), ErrorKind::network);
    }
  }

 private:
  const Context& ctx_;
  std::chrono::milliseconds timeout_;
  std::optional<Clock::time_point> deadline_;
  bool contextLimits_ = false;
};

Result<Fd> connectAddress(const sockaddr* addr, socklen_t len, const Limits& limits) {
  Fd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail("create a socket: " + systemError(errno), ErrorKind::network);
  if (::connect(fd.get(), addr, len) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return fail(systemError(errno), ErrorKind::network, errno);
    if (auto st = limits.wait(fd.get(), POLLOUT); !st) return std::unexpected(st.error());
    int err = 0;
    socklen_t errLen = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
    if (err != 0) return fail(systemError(err), ErrorKind::network, err);
  }
  return fd;
}

bool isTimeLimit(const Error& e) { return e.is(ErrorKind::deadlineExceeded) || e.is(ErrorKind::canceled); }

Result<Fd> connectUnix(const std::string& path, const Limits& limits) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail("connect to " + path + ": socket path too long", ErrorKind::network);
  std::memcpy(addr.sun_path, path.data(), path.size());
  auto fd = connectAddress(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, limits);
  if (!fd && !isTimeLimit(fd.error())) return fail("connect to " + path + ": " + fd.error().message(), ErrorKind::network);
  return fd;
}

// localhost is both loopback addresses, tried in turn as a browser would; literals are
// themselves. No name is ever looked up.
Result<Fd> connectTCP(const HttpTarget& t, const Limits& limits) {
  std::vector<std::string> addresses;
  if (toLower(t.host) == "localhost") {
    addresses = {"127.0.0.1", "::1"};
  } else {
    addresses = {t.host};
  }
  std::optional<Error> last;
  for (const auto& a : addresses) {
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); ::inet_pton(AF_INET, a.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(t.port));
      len = sizeof *v4;
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage); ::inet_pton(AF_INET6, a.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(t.port));
      len = sizeof *v6;
    } else {
      return fail("the plain HTTP client reaches only loopback addresses, not " + quote(t.host), ErrorKind::network);
    }
    auto fd = connectAddress(reinterpret_cast<const sockaddr*>(&storage), len, limits);
    if (fd) return fd;
    if (isTimeLimit(fd.error())) return std::unexpected(fd.error());
    last = fd.error();
  }
  return fail(fmt::format("connect to {} port {}: {}", t.host, t.port, last ? last->message() : "no address"),
              ErrorKind::network);
}

Status sendAll(int fd, std::string_view data, const Limits& limits) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto st = limits.wait(fd, POLLOUT); !st) return st;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return fail("send the request: " + systemError(errno), ErrorKind::network);
  }
  return {};
}

Error malformed(std::string_view what) { return Error("malformed answer: " + std::string(what), ErrorKind::network); }

// Reads the answer from the socket into a buffer that the parser consumes from the front.
class Reader {
 public:
  Reader(int fd, const Limits& limits) : fd_(fd), limits_(limits) {}

  // Reads more bytes; false at the end of the stream.
  Result<bool> more() {
    std::array<char, 16384> chunk;
    while (true) {
      const auto n = ::recv(fd_, chunk.data(), chunk.size(), 0);
      if (n > 0) {
        buf_.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("read the answer: " + systemError(errno), ErrorKind::network);
      if (auto st = limits_.wait(fd_, POLLIN); !st) return std::unexpected(st.error());
    }
  }

  // The next line without its line end, at most cap bytes long.
  Result<std::string> line(std::size_t cap, std::string_view what) {
    while (true) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        if (nl > cap) return std::unexpected(malformed(std::string(what) + " too long"));
        std::string out = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return out;
      }
      if (buf_.size() > cap) return std::unexpected(malformed(std::string(what) + " too long"));
      auto got = more();
      if (!got) return std::unexpected(got.error());
      if (!*got) return fail("the answer ended inside its " + std::string(what), ErrorKind::network);
    }
  }

  std::string& buffered() { return buf_; }

 private:
  int fd_;
  const Limits& limits_;
  std::string buf_;
};

struct Head {
  int status = 0;
  std::string reason;
  Headers headers;
};

// "HTTP/1.1 404 Not Found", the reason phrase optional.
bool parseStatusLine(std::string_view line, Head& head) {
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' || line[8] != ' ') {
    return false;
  }
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    status = status * 10 + (line[i] - '0');
  }
  if (status < 100) return false;
  if (line.size() > 12 && line[12] != ' ') return false;
  head.status = status;
  head.reason = line.size() > 13 ? std::string(trimSpace(line.substr(13))) : std::string();
  return true;
}

Result<Head> readHead(Reader& reader) {
  std::size_t used = 0;
  auto next = [&](std::string_view what) -> Result<std::string> {
    auto l = reader.line(kHeaderCap - std::min(used, kHeaderCap), what);
    if (!l && l.error().message().ends_with(" too long")) {
      return fail(fmt::format("answer headers larger than {} bytes", kHeaderCap), ErrorKind::network);
    }
    if (l) used += l->size() + 2;
    return l;
  };
  while (true) {
    if (reader.buffered().empty()) {
      auto got = reader.more();
      if (!got) return std::unexpected(got.error());
      if (!*got) return fail("the server closed the connection without answering", ErrorKind::network);
    }
    auto first = next("status line");
    if (!first) return std::unexpected(first.error());
    Head head;
    if (!parseStatusLine(*first, head)) return std::unexpected(malformed("not an HTTP/1.x status line"));
    while (true) {
      auto l = next("headers");
      if (!l) return std::unexpected(l.error());
      if (l->empty()) break;
      const auto colon = l->find(':');
      const std::string_view name = std::string_view(*l).substr(0, colon == std::string::npos ? 0 : colon);
      if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
        return std::unexpected(malformed("a header line without a name"));
      }
      head.headers.emplace_back(std::string(name), std::string(trimSpace(std::string_view(*l).substr(colon + 1))));
    }
    // An interim answer (100 Continue and the like) is followed by the real one.
    if (head.status >= 200 || head.status == 101) return head;
  }
}

enum class Framing { none, length, chunked, untilClose };

Result<std::pair<Framing, std::size_t>> framingOf(const Head& head, std::string_view method) {
  if (method == "HEAD" || head.status < 200 || head.status == 204 || head.status == 304) return std::pair{Framing::none, std::size_t(0)};
  std::optional<std::string> encoding;
  std::optional<std::size_t> length;
  for (const auto& [name, value] : head.headers) {
    const auto key = toLower(name);
    if (key == "transfer-encoding") {
      encoding = encoding ? *encoding + "," + toLower(value) : toLower(value);
    } else if (key == "content-length") {
      const auto text = trimSpace(value);
      if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected(malformed("bad Content-Length"));
      }
      const auto n = static_cast<std::size_t>(std::stoull(std::string(text)));
      if (length && *length != n) return std::unexpected(malformed("conflicting Content-Length headers"));
      length = n;
    }
  }
  if (encoding) {
    // Only the last coding frames the body; chunked elsewhere would be a server's mistake.
    auto last = std::string_view(*encoding);
    if (auto comma = last.rfind(','); comma != std::string_view::npos) last = last.substr(comma + 1);
    if (trimSpace(last) == "chunked") return std::pair{Framing::chunked, std::size_t(0)};
    return std::pair{Framing::untilClose, std::size_t(0)};
  }
  if (length) return std::pair{*length == 0 ? Framing::none : Framing::length, *length};
  return std::pair{Framing::untilClose, std::size_t(0)};
}

// Keeps at most maxBody bytes; false once more arrived than that.
struct BodySink {
  HttpResponse& response;
  std::size_t maxBody;

  bool take(std::string_view data) {
    const std::size_t room = maxBody - std::min(maxBody, response.body.size());
    response.body.append(data.substr(0, std::min(data.size(), room)));
    if (data.size() > room) {
      response.bodyCut = true;
      return false;
    }
    return true;
  }
};

// Moves up to n bytes of the body to the sink; false when the sink had enough.
Result<bool> readCounted(Reader& reader, std::size_t n, BodySink& sink) {
  auto& buf = reader.buffered();
  std::size_t got = 0;
  while (got < n) {
    if (buf.empty()) {
      auto more = reader.more();
      if (!more) return std::unexpected(more.error());
      if (!*more) return fail(fmt::format("the answer ended after {} of {} body bytes", got, n), ErrorKind::network);
    }
    const auto take = std::min(buf.size(), n - got);
    const bool room = sink.take(std::string_view(buf).substr(0, take));
    buf.erase(0, take);
    got += take;
    if (!room) return false;
  }
  return true;
}

Status readChunked(Reader& reader, BodySink& sink) {
  while (true) {
    auto sizeLine = reader.line(kChunkLineCap, "chunk size");
    if (!sizeLine) return std::unexpected(sizeLine.error());
    auto text = trimSpace(std::string_view(*sizeLine).substr(0, sizeLine->find(';')));
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
      return std::unexpected(malformed("bad chunk size"));
    }
    const auto size = static_cast<std::size_t>(std::stoull(std::string(text), nullptr, 16));
    if (size == 0) {
      // The trailer: header lines up to an empty one.
      std::size_t used = 0;
      while (true) {
        auto l = reader.line(kHeaderCap - std::min(used, kHeaderCap), "trailer");
        if (!l) return std::unexpected(l.error());
        if (l->empty()) return {};
        used += l->size() + 2;
      }
    }
    auto room = readCounted(reader, size, sink);
    if (!room) return std::unexpected(room.error());
    if (!*room) return {};
    auto end = reader.line(2, "chunk end");
    if (!end) return std::unexpected(end.error());
    if (!end->empty()) return std::unexpected(malformed("chunk longer than its size"));
  }
}

Status readUntilClose(Reader& reader, BodySink& sink) {
  auto& buf = reader.buffered();
  while (true) {
    if (!buf.empty()) {
      const bool room = sink.take(buf);
      buf.clear();
      if (!room) return {};
    }
    auto more = reader.more();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

std::string requestText(const HttpRequest& request, const HttpTarget& target, const HttpClientOptions& options) {
  // The caller's own Host, User-Agent, Accept or Connection replaces ours; the length
  // is always ours, as it frames the body.
  auto given = [&](std::string_view name) { return findHeader(request.headers, name).has_value(); };
  std::string text = request.method + " " + target.path + " HTTP/1.1\r\n";
  if (!given("Host")) text += "Host: " + target.hostHeader + "\r\n";
  if (!given("User-Agent")) text += "User-Agent: " + options.userAgent + "\r\n";
  if (!given("Accept")) text += "Accept: */*\r\n";
  if (!given("Connection")) text += "Connection: close\r\n";
  for (const auto& [name, value] : request.headers) {
    if (toLower(name) != "content-length") text += name + ": " + value + "\r\n";
  }
  if (request.body || request.method == "POST" || request.method == "PUT") {
    text += fmt::format("Content-Length: {}\r\n", request.body ? request.body->size() : 0);
  }
  text += "\r\n";
  if (request.body) text += *request.body;
  return text;
}

// The address a Location header points to, from the address that answered.
std::string resolveLocation(std::string_view base, const HttpTarget& from, std::string_view location) {
  const auto lower = toLower(location.substr(0, 8));
  if (startsWith(lower, "http://") || startsWith(lower, "https://")) return std::string(location);
  if (startsWith(location, "//")) return "http:" + std::string(location);
  const auto origin = std::string(base.substr(0, base.find(from.hostHeader) + from.hostHeader.size()));
  if (startsWith(location, "/")) return origin + std::string(location);
  auto dir = std::string_view(from.path).substr(0, from.path.find('?'));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + std::string(dir) + std::string(location);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class PlainHttpClient final : public HttpClient {
 public:
  PlainHttpClient(std::shared_ptr<HttpClient> onward, HttpClientOptions options)
      : onward_(std::move(onward)), options_(std::move(options)) {}

  Result<HttpResponse> send(const Context& ctx, const HttpRequest& original) override {
    const auto where = fmt::format("{} {}", original.method, quote(original.url));
    auto failure = [&](const Error& cause) { return std::unexpected(Error::wrap(where, cause)); };
    if (auto err = ctx.err()) return failure(*err);
    for (const auto& [name, value] : original.headers) {
      if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
        return failure(Error(fmt::format("invalid value for the header {}", quote(name))));
      }
    }
    const Limits limits(ctx, original.timeout);
    HttpRequest request = original;
    for (int redirects = 0;; ++redirects) {
      const auto target = parseHttpURL(request.url);
      if (!target || (request.unixSocket.empty() && !isLoopbackHost(target->host))) {
        return failure(Error("the plain HTTP client serves only loopback http:// addresses", ErrorKind::network));
      }
      auto answer = exchange(request, *target, limits);
      if (!answer) return failure(answer.error());
      const auto location = answer->header("Location");
      if (!request.unixSocket.empty() || !isRedirect(answer->status) || !location) return answer;
      if (redirects >= options_.maxRedirects) {
        return failure(Error(fmt::format("Maximum ({}) redirects followed", options_.maxRedirects), ErrorKind::network));
      }
      const auto next = resolveLocation(request.url, *target, *location);
      // A 303, and a 301 or 302 after a POST, turn into a GET without body.
      if ((answer->status == 303 && request.method != "HEAD") ||
          ((answer->status == 301 || answer->status == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.reset();
      }
      // Credentials stay with the host they were meant for.
      const auto nextTarget = parseHttpURL(next);
      if (!nextTarget || nextTarget->hostHeader != target->hostHeader) {
        std::erase_if(request.headers, [](const auto& h) {
          const auto key = toLower(h.first);
          return key == "authorization" || key == "cookie";
        });
      }
      request.url = next;
      if (!isLoopbackHttpURL(next)) {
        if (!onward_) return failure(Error("refused a redirect away from this machine: " + quote(next), ErrorKind::network));
        const auto left = limits.left();
        if (left.count() == 0) return failure(limits.ended());
        if (left != std::chrono::milliseconds::max()) request.timeout = left;
        return onward_->send(ctx, request);
      }
    }
  }

 private:
  Result<HttpResponse> exchange(const HttpRequest& request, const HttpTarget& target, const Limits& limits) const {
    auto fd = request.unixSocket.empty() ? connectTCP(target, limits) : connectUnix(request.unixSocket, limits);
    if (!fd) return std::unexpected(fd.error());
    if (auto st = sendAll(fd->get(), requestText(request, target, options_), limits); !st) {
      return std::unexpected(st.error());
    }
    Reader reader(fd->get(), limits);
    auto head = readHead(reader);
    if (!head) return std::unexpected(head.error());
    auto framing = framingOf(*head, request.method);
    if (!framing) return std::unexpected(framing.error());
    HttpResponse response;
    response.status = head->status;
    response.reason = head->reason.empty() ? std::string(standardReasonPhrase(head->status)) : head->reason;
    response.headers = std::move(head->headers);
    const auto [kind, length] = *framing;
    if (request.maxBody == 0) {
      // Only the status counts: the body, if any, is left unread.
      response.bodyCut = kind != Framing::none;
      return response;
    }
    BodySink sink{response, request.maxBody};
    Status read;
    switch (kind) {
      case Framing::none:
        break;
      case Framing::length: {
        auto done = readCounted(reader, length, sink);
        if (!done) read = std::unexpected(done.error());
        break;
      }
      case Framing::chunked:
        read = readChunked(reader, sink);
        break;
      case Framing::untilClose:
        read = readUntilClose(reader, sink);
        break;
    }
    if (!read) return std::unexpected(read.error());
    return response;
  }

  std::shared_ptr<HttpClient> onward_;
  HttpClientOptions options_;
};

}  // namespace

bool servedByPlainClient(const HttpRequest& request) {
  if (!request.unixSocket.empty()) return parseHttpURL(request.url).has_value();
  return isLoopbackHttpURL(request.url);
}

std::shared_ptr<HttpClient> newPlainHttpClient(std::shared_ptr<HttpClient> onward, HttpClientOptions options) {
  return std::make_shared<PlainHttpClient>(std::move(onward), std::move(options));
}

}  // namespace zelko::net
