#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <mutex>

#include "common/text.h"
#include "curl_library.h"
#include "net/http_client.h"

namespace zelko::net {
namespace {

using detail::CurlLibrary;

using Clock = std::chrono::steady_clock;

// What the callbacks collect. A new status line (a redirect or an interim 1xx answer)
// starts the response over, so only the final answer remains.
struct Collected {
  HttpResponse response;
  std::size_t maxBody = kDefaultBodyCap;
  // Over the whole exchange, redirects included.
  std::size_t headerBytes = 0;
  bool headersTooLarge = false;
  // libcurl checks its timeout between pieces of work; a piece that decompresses a
  // lot could outlast it, so the callbacks check too.
  std::optional<Clock::time_point> deadline;
  bool pastDeadline = false;

  bool late() {
    if (deadline && Clock::now() >= *deadline) pastDeadline = true;
    return pastDeadline;
  }
};

// Returning less than given ends the transfer with CURLE_WRITE_ERROR, which send()
// turns back into a cut body, a deadline or an oversized answer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  const std::size_t n = size * count;
  if (c->late()) return 0;
  auto& body = c->response.body;
  const std::size_t room = c->maxBody - std::min(c->maxBody, body.size());
  body.append(data, std::min(n, room));
  if (n > room) {
    c->response.bodyCut = true;
    return 0;
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  if (c->late()) return 0;
  c->headerBytes += size * count;
  if (c->headerBytes > kHeaderCap) {
    c->headersTooLarge = true;
    return 0;
  }
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (startsWith(line, "HTTP/")) {
    c->response = HttpResponse{};
    // "HTTP/1.1 404 Not Found"; HTTP/2 sends no reason phrase.
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      auto code = rest.substr(0, sp2);
      int status = 0;
      for (char ch : code) {
        if (ch < '0' || ch > '9') { status = 0; break; }
        status = status * 10 + (ch - '0');
      }
      c->response.status = status;
      if (sp2 != std::string_view::npos) c->response.reason = std::string(trimSpace(rest.substr(sp2 + 1)));
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    c->response.headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                                     std::string(trimSpace(line.substr(colon + 1))));
  }
  return size * count;
}

bool hasLineBreak(std::string_view s) {
  return s.find('\r') != std::string_view::npos || s.find('\n') != std::string_view::npos;
}

// Wakes a waiting transfer when its context ends. The pointer is cleared under the
// lock before the multi handle goes away, so a late wake-up touches nothing freed.
struct Waker {
  const CurlLibrary& curl;
  std::mutex mu;
  CURLM* multi = nullptr;
};

struct EasyHandle {
  const CurlLibrary& curl;
  CURL* h = curl.easy_init();
  ~EasyHandle() { if (h) curl.easy_cleanup(h); }
};
struct HeaderList {
  const CurlLibrary& curl;
  curl_slist* list = nullptr;
  ~HeaderList() { curl.slist_free_all(list); }
  bool add(const std::string& line) {
    auto* next = curl.slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<HttpResponse> send(const Context& ctx, const HttpRequest& request) override {
    const auto where = fmt::format("{} {}", request.method, quote(request.url));
    auto failure = [&](Error cause) { return std::unexpected(Error::wrap(where, cause)); };
    if (auto err = ctx.err()) return failure(*err);
    std::string loadError;
    const CurlLibrary* loaded = detail::curlLibrary(loadError);
    if (loaded == nullptr) {
      return failure(Error("the HTTP client library (libcurl) cannot be loaded: " + loadError, ErrorKind::network));
    }
    const CurlLibrary& curl = *loaded;

    EasyHandle easy{curl};
    if (!easy.h) return failure(Error("could not create an HTTP transfer"));
    CURL* h = easy.h;
    Collected collected;
    collected.maxBody = request.maxBody;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, &collected);
    curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl.easy_setopt(h, CURLOPT_HEADERDATA, &collected);
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options_.maxRedirects));
    // A bearer token sent over HTTPS must not follow a redirect onto plain HTTP.
    const bool secure = startsWith(toLower(request.url), "https:");
    curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    if (!options_.caFile.empty()) {
      curl.easy_setopt(h, CURLOPT_CAINFO, options_.caFile.c_str());
      curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
#ifdef _WIN32
    // libcurl over OpenSSL has no CA file on Windows; the system's certificate store serves.
    else {
      curl.easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
#endif
    // Compressed answers are welcome: what they expand to counts against maxBody, and
    // libcurl inflates piece by piece, so a small bomb stops at the cap.
    curl.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl.easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.c_str());
    curl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    const auto proxy = proxyFor(secure);
    const auto noProxy = noProxyList();
    curl.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl.easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
    if (!request.unixSocket.empty()) {
      curl.easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, request.unixSocket.c_str());
      curl.easy_setopt(h, CURLOPT_PROXY, "");
      // A redirect would leave the socket for the network.
      curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }

    HeaderList headers{curl};
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
        return failure(Error(fmt::format("invalid value for the header {}", quote(name))));
      }
      if (toLower(name) == "content-type") hasContentType = true;
      // "Name;" is libcurl's way of sending a header with an empty value.
      if (!headers.add(value.empty() ? name + ";" : name + ": " + value)) {
        return failure(Error("out of memory"));
      }
    }
    // libcurl would otherwise add a form Content-Type to bodies and an Expect to large ones.
    if (!hasContentType) headers.add("Content-Type:");
    headers.add("Expect:");
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    if (request.method == "GET") {
      curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
      curl.easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body || request.method == "POST") {
      const std::string& body = request.body ? *request.body : emptyBody_;
      curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl.easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    }

    // The tighter of the context's deadline and the request's own timeout.
    std::optional<std::chrono::milliseconds> limit;
    bool contextLimits = false;
    if (auto left = ctx.remaining()) {
      limit = std::chrono::ceil<std::chrono::milliseconds>(*left);
      contextLimits = true;
    }
    if (request.timeout.count() > 0 && (!limit || request.timeout < *limit)) {
      limit = request.timeout;
      contextLimits = false;
    }
    if (limit) {
      curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(limit->count())));
      collected.deadline = Clock::now() + *limit;
    }

    CURLcode code = CURLE_OK;
    auto waker = std::make_shared<Waker>(curl);
    CURLM* multi = curl.multi_init();
    if (!multi) return failure(Error("could not create an HTTP transfer"));
    waker->multi = multi;
    curl.multi_add_handle(multi, h);
    bool aborted = false;
    {
      auto registration = ctx.onDone([waker] {
        std::lock_guard lock(waker->mu);
        if (waker->multi) waker->curl.multi_wakeup(waker->multi);
      });
      int running = 1;
      while (true) {
        if (curl.multi_perform(multi, &running) != CURLM_OK) break;
        if (running == 0) break;
        if (ctx.done()) {
          aborted = true;
          break;
        }
        // The bounded wait also lets a passing deadline be noticed between events.
        curl.multi_poll(multi, nullptr, 0, 200, nullptr);
      }
      int left = 0;
      while (CURLMsg* msg = curl.multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
      }
      if (running != 0 && !aborted) code = CURLE_FAILED_INIT;
    }
    {
      std::lock_guard lock(waker->mu);
      waker->multi = nullptr;
    }
    curl.multi_remove_handle(multi, h);
    curl.multi_cleanup(multi);

    if (aborted) return failure(ctx.err().value_or(Error("context canceled", ErrorKind::canceled)));
    if (code == CURLE_WRITE_ERROR) {
      // One of our callbacks ended the transfer: a body at its cap is an answer.
      if (collected.pastDeadline) {
        code = CURLE_OPERATION_TIMEDOUT;
      } else if (collected.headersTooLarge) {
        return failure(Error(fmt::format("answer headers larger than {} bytes", kHeaderCap), ErrorKind::network));
      } else if (collected.response.bodyCut) {
        code = CURLE_OK;
      }
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      if (auto err = ctx.err()) return failure(*err);
      if (contextLimits) return failure(Error("context deadline exceeded", ErrorKind::deadlineExceeded));
      return failure(Error(fmt::format("request timed out after {}", formatDuration(request.timeout)),
                           ErrorKind::deadlineExceeded));
    }
    if (code != CURLE_OK) {
      if (auto err = ctx.err()) return failure(*err);
      // libcurl only says that plain HTTP is not supported; say what happened instead.
      const int last = collected.response.status;
      if (code == CURLE_UNSUPPORTED_PROTOCOL && secure && last >= 300 && last < 400) {
        const auto location = collected.response.header("Location").value_or("");
        return failure(Error("refused a redirect from HTTPS to plain HTTP: " + quote(location), ErrorKind::network,
                             static_cast<int>(code)));
      }
      std::string message = errorBuffer[0] ? std::string(errorBuffer) : curl.easy_strerror(code);
      return failure(Error(message, ErrorKind::network, static_cast<int>(code)));
    }
    long status = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    collected.response.status = static_cast<int>(status);
    if (collected.response.reason.empty()) {
      collected.response.reason = std::string(standardReasonPhrase(collected.response.status));
    }
    return std::move(collected.response);
  }

 private:
  const Env& env() const { return options_.env ? *options_.env : systemEnv(); }

  std::string firstSet(std::initializer_list<std::string_view> names) const {
    for (auto name : names) {
      if (auto v = env().lookup(name); v && !v->empty()) return *v;
    }
    return "";
  }

  // An explicit value (empty for none) keeps libcurl from reading the process
  // environment behind the injected one.
  std::string proxyFor(bool secure) const {
    return secure ? firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                  : firstSet({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  }

  std::string noProxyList() const {
    auto list = firstSet({"no_proxy", "NO_PROXY"});
    if (!list.empty()) list += ",";
    return list + "localhost,127.0.0.1,::1";
  }

  HttpClientOptions options_;
  const std::string emptyBody_;
};

}  // namespace

std::shared_ptr<HttpClient> newCurlHttpClient(HttpClientOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

}  // namespace zelko::net
