#include "stand_in_providers/stand_in_provider.h"

#include "rich_answers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace zelko::testsupport {
namespace {

namespace http = boost::beast::http;
using Json = nlohmann::ordered_json;

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string queryValue(const std::string& target, const std::string& name) {
  const auto q = target.find('?');
  if (q == std::string::npos) return "";
  std::string query = target.substr(q + 1);
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    pos = amp + 1;
  }
  return "";
}

std::string statusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " +
         std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
}

std::string whole(int status, const std::string& contentType, const std::string& body) {
  return statusLine(status) + "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// An ordinary reader would hang forever; this one returns when the peer closes or the
// server stops.
void waitForPeerClose(int fd, const std::atomic<bool>& stopping, std::atomic<int>& abandoned) {
  while (!stopping) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r > 0) {
      char c;
      const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK);
      if (n <= 0) {
        ++abandoned;
        return;
      }
      // Bytes of another request: keep waiting for the close.
      ::usleep(10000);
    }
  }
}

}  // namespace

StandInProvider::StandInProvider(ProviderKind kind, std::uint16_t port) : kind_(kind) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 1024) != 0) {
    throw std::runtime_error("stand-in provider: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

StandInProvider::~StandInProvider() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listenFd_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
}

std::string StandInProvider::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StandInProvider::failKey(const std::string& key, int status) {
  std::lock_guard lock(mutex_);
  failKeys_[key] = status;
}

void StandInProvider::failKeyWith(const std::string& key, Failure failure) {
  std::lock_guard lock(mutex_);
  scripted_[key] = std::move(failure);
}

StandInProvider::Failure StandInProvider::geminiKeyInvalid() {
  Failure f;
  f.status = 400;
  f.body = R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT",)"
           R"("details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID",)"
           R"("domain":"googleapis.com","metadata":{"service":"generativelanguage.googleapis.com"}}]}})";
  return f;
}

void StandInProvider::acceptOnly(std::vector<std::string> keys) {
  std::lock_guard lock(mutex_);
  acceptOnly_ = std::move(keys);
}

std::vector<ProviderRequest> StandInProvider::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t StandInProvider::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool StandInProvider::waitForAbandonedHangs(int n, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (abandoned_.load() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return abandoned_.load() >= n;
}

void StandInProvider::record(ProviderRequest r) {
  if (!recording_) return;
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
  changed_.notify_all();
}

void StandInProvider::acceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      ::usleep(1000);
      continue;
    }
    ++connections_;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void StandInProvider::serve(int fd) {
  std::string in;
  char buf[65536];
  for (;;) {
    // Read one request with Beast's parser over bytes we receive ourselves.
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    parser.eager(true);
    boost::system::error_code ec;
    bool ok = false;
    for (;;) {
      if (!in.empty()) {
        const size_t used = parser.put(boost::asio::buffer(in), ec);
        in.erase(0, used);
        if (ec == http::error::need_more) ec = {};
        if (ec) break;
        if (parser.is_done()) {
          ok = true;
          break;
        }
        if (used > 0) continue;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    if (!ok) break;
    auto msg = parser.release();
    ProviderRequest r;
    r.method = std::string(msg.method_string());
    r.target = std::string(msg.target());
    for (const auto& f : msg) r.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    r.body = msg.body();
    record(r);
    const int serial = ++serial_;

    const std::string path = r.target.substr(0, r.target.find('?'));
    Json body = Json::parse(r.body, nullptr, false);
    std::string key;
    std::string model;
    if (kind_ == ProviderKind::openai) {
      const std::string auth = r.header("authorization");
      if (auth.rfind("Bearer ", 0) == 0) key = auth.substr(7);
      if (body.is_object()) model = body.value("model", "");
    } else if (kind_ == ProviderKind::claude) {
      key = r.header("x-api-key");
      if (body.is_object()) model = body.value("model", "");
    } else {
      key = r.header("x-goog-api-key");
      if (key.empty()) key = queryValue(r.target, "key");
      const auto models = path.find("/models/");
      if (models != std::string::npos) {
        model = path.substr(models + 8);
        model = model.substr(0, model.find(':'));
      }
    }
    const std::string kindName = kind_ == ProviderKind::openai ? "openai" : kind_ == ProviderKind::claude ? "claude" : "gemini";
    int failStatus = 0;
    std::optional<Failure> scripted;
    {
      std::lock_guard lock(mutex_);
      if (auto it = scripted_.find(key); it != scripted_.end()) {
        scripted = it->second;
        if (it->second.times > 0 && --it->second.times == 0) scripted_.erase(it);
      }
      if (auto it = failKeys_.find(key); it != failKeys_.end()) failStatus = it->second;
      if (acceptOnly_ && std::find(acceptOnly_->begin(), acceptOnly_->end(), key) == acceptOnly_->end())
        failStatus = 401;
    }
    if (key.empty()) failStatus = 401;
    if (scripted && failStatus == 0) {
      std::string head = statusLine(scripted->status);
      for (const auto& h : scripted->headers) head += h + "\r\n";
      const std::string errorBody =
          !scripted->body.empty() ? scripted->body
                                  : Json{{"error", Json{{"code", scripted->status}, {"message", "stand-in scripted failure"}}}}.dump();
      head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(errorBody.size()) + "\r\n\r\n";
      if (!sendAll(fd, head + errorBody)) break;
      continue;
    }
    if (failStatus != 0) {
      Json err;
      if (kind_ == ProviderKind::claude)
        err = Json{{"type", "error"}, {"error", Json{{"type", "authentication_error"}, {"message", "stand-in refused the key"}}}};
      else if (kind_ == ProviderKind::gemini)
        err = Json{{"error", Json{{"code", failStatus}, {"message", "stand-in refused the key"}, {"status", "UNAUTHENTICATED"}}}};
      else
        err = Json{{"error", Json{{"message", "stand-in refused the key"}, {"type", "invalid_request_error"}}}};
      const std::string text = err.dump();
      const std::string answer = statusLine(failStatus) + "Content-Type: application/json\r\n" +
                                 detail::providerHeaders(kind_, serial, failStatus) +
                                 "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
      if (!sendAll(fd, answer)) break;
      continue;
    }
    std::optional<std::string> rich;
    try {
      detail::Call call{kind_, r.method, path, r.target, body, model, key, serial,
                        [this](const std::string& id) {
                          std::lock_guard lock(mutex_);
                          return std::find(responseIds_.begin(), responseIds_.end(), id) != responseIds_.end();
                        },
                        [this](const std::string& id) {
                          std::lock_guard lock(mutex_);
                          // The latest ones only: benchmarks send many.
                          if (responseIds_.size() >= 1024) responseIds_.erase(responseIds_.begin());
                          responseIds_.push_back(id);
                        }};
      rich = detail::richAnswer(call);
    } catch (const std::exception& e) {
      rich = whole(500, "application/json", Json{{"error", Json{{"message", std::string("stand-in: ") + e.what()}}}}.dump());
    }
    if (rich) {
      if (!sendAll(fd, *rich) || !msg.keep_alive()) break;
      continue;
    }
    if (r.body.find("__hang__") != std::string::npos) {
      waitForPeerClose(fd, stopping_, abandoned_);
      break;
    }
    const bool slow = r.body.find("__slow__") != std::string::npos;
    const std::string text = kindName + ":" + model + ":" + key;
    const std::vector<std::string> pieces{text, " says", " hello"};
    auto pause = [&] {
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    const bool includeUsage = body.is_object() && body.contains("stream_options") &&
                              body["stream_options"].value("include_usage", false);
    bool sent = true;
    if (kind_ == ProviderKind::openai) {
      if (r.method == "GET" && path == "/v1/models") {
        sent = sendAll(fd, whole(200, "application/json",
                                 Json{{"object", "list"}, {"data", Json::array({Json{{"id", "stand-in-model"}, {"object", "model"}}})}}.dump()));
      } else if (path == "/v1/chat/completions" && body.value("stream", false)) {
        sent = sendAll(fd, statusLine(200) + "Content-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        auto event = [&](const Json& j) { return sent && sendAll(fd, chunk("data: " + j.dump() + "\n\n")); };
        Json base{{"id", "chatcmpl-standin"}, {"object", "chat.completion.chunk"}, {"created", 1700000000}, {"model", model}};
        Json first = base;
        first["choices"] = Json::array({Json{{"index", 0}, {"delta", Json{{"role", "assistant"}, {"content", ""}}}, {"finish_reason", nullptr}}});
        sent = event(first);
        for (const auto& p : pieces) {
          pause();
          Json c = base;
          c["choices"] = Json::array({Json{{"index", 0}, {"delta", Json{{"content", p}}}, {"finish_reason", nullptr}}});
          sent = event(c);
        }
        Json last = base;
        last["choices"] = Json::array({Json{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}});
        sent = event(last);
        if (includeUsage) {
          Json usage = base;
          usage["choices"] = Json::array();
          usage["usage"] = Json{{"prompt_tokens", 3}, {"completion_tokens", 5}, {"total_tokens", 8}};
          sent = event(usage);
        }
        sent = sent && sendAll(fd, chunk("data: [DONE]\n\n") + "0\r\n\r\n");
      } else if (path == "/v1/chat/completions") {
        Json out{{"id", "chatcmpl-standin"}, {"object", "chat.completion"}, {"created", 1700000000}, {"model", model},
                 {"choices", Json::array({Json{{"index", 0}, {"message", Json{{"role", "assistant"}, {"content", text + " says hello"}}}, {"finish_reason", "stop"}}})},
                 {"usage", Json{{"prompt_tokens", 3}, {"completion_tokens", 5}, {"total_tokens", 8}}}};
        sent = sendAll(fd, whole(200, "application/json", out.dump()));
      } else if (path == "/v1/completions") {
        Json out{{"id", "cmpl-standin"}, {"object", "text_completion"}, {"created", 1700000000}, {"model", model},
                 {"choices", Json::array({Json{{"text", text}, {"index", 0}, {"logprobs", nullptr}, {"finish_reason", "stop"}}})},
                 {"usage", Json{{"prompt_tokens", 3}, {"completion_tokens", 5}, {"total_tokens", 8}}}};
        sent = sendAll(fd, whole(200, "application/json", out.dump()));
      } else if (path == "/v1/embeddings") {
        Json out{{"object", "list"}, {"data", Json::array({Json{{"object", "embedding"}, {"index", 0}, {"embedding", Json::array({0.25, 0.5, 0.75})}}})},
                 {"model", model}, {"usage", Json{{"prompt_tokens", 2}, {"total_tokens", 2}}}};
        sent = sendAll(fd, whole(200, "application/json", out.dump()));
      } else {
        sent = sendAll(fd, whole(404, "application/json", R"({"error":{"message":"no such path"}})"));
      }
    } else if (kind_ == ProviderKind::claude) {
      if (path == "/v1/messages/count_tokens") {
        sent = sendAll(fd, whole(200, "application/json", R"({"input_tokens":7})"));
      } else if (path == "/v1/messages" && body.value("stream", false)) {
        sent = sendAll(fd, statusLine(200) + "Content-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        auto event = [&](const char* name, const Json& j) {
          return sent && sendAll(fd, chunk(std::string("event: ") + name + "\ndata: " + j.dump() + "\n\n"));
        };
        sent = event("message_start", Json{{"type", "message_start"},
                                           {"message", Json{{"id", "msg_standin"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                                                            {"content", Json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                                            {"usage", Json{{"input_tokens", 3}, {"output_tokens", 1}}}}}});
        sent = event("content_block_start", Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", Json{{"type", "text"}, {"text", ""}}}});
        sent = event("ping", Json{{"type", "ping"}});
        for (const auto& p : pieces) {
          pause();
          sent = event("content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", Json{{"type", "text_delta"}, {"text", p}}}});
        }
        sent = event("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}});
        sent = event("message_delta", Json{{"type", "message_delta"}, {"delta", Json{{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                                           {"usage", Json{{"output_tokens", 5}}}});
        sent = event("message_stop", Json{{"type", "message_stop"}});
        sent = sent && sendAll(fd, "0\r\n\r\n");
      } else if (path == "/v1/messages") {
        Json out{{"id", "msg_standin"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                 {"content", Json::array({Json{{"type", "text"}, {"text", text + " says hello"}}})},
                 {"stop_reason", "end_turn"}, {"stop_sequence", nullptr},
                 {"usage", Json{{"input_tokens", 3}, {"output_tokens", 5}}}};
        sent = sendAll(fd, whole(200, "application/json", out.dump()));
      } else {
        sent = sendAll(fd, whole(404, "application/json", R"({"type":"error","error":{"type":"not_found_error","message":"no such path"}})"));
      }
    } else {
      auto candidate = [&](const std::string& t, bool last) {
        Json c{{"content", Json{{"parts", Json::array({Json{{"text", t}}})}, {"role", "model"}}}, {"index", 0}};
        if (last) c["finishReason"] = "STOP";
        Json out{{"candidates", Json::array({c})}, {"modelVersion", model}};
        if (last) out["usageMetadata"] = Json{{"promptTokenCount", 3}, {"candidatesTokenCount", 5}, {"totalTokenCount", 8}};
        return out;
      };
      if (path.ends_with(":countTokens")) {
        sent = sendAll(fd, whole(200, "application/json", R"({"totalTokens":7})"));
      } else if (path.ends_with(":streamGenerateContent")) {
        const bool sse = queryValue(r.target, "alt") == "sse";
        sent = sendAll(fd, statusLine(200) + (sse ? "Content-Type: text/event-stream\r\n" : "Content-Type: application/json\r\n") +
                               "Transfer-Encoding: chunked\r\n\r\n");
        for (size_t i = 0; i < pieces.size() && sent; ++i) {
          if (i > 0) pause();
          const std::string j = candidate(pieces[i], i + 1 == pieces.size()).dump();
          sent = sendAll(fd, chunk(sse ? "data: " + j + "\r\n\r\n" : (i == 0 ? "[" : ",\r\n") + j));
        }
        if (!sse && sent) sent = sendAll(fd, chunk("]"));
        sent = sent && sendAll(fd, "0\r\n\r\n");
      } else if (path.ends_with(":generateContent")) {
        sent = sendAll(fd, whole(200, "application/json", candidate(text + " says hello", true).dump()));
      } else {
        sent = sendAll(fd, whole(404, "application/json", R"({"error":{"code":404,"message":"no such path","status":"NOT_FOUND"}})"));
      }
    }
    if (!sent || !msg.keep_alive()) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  ::close(fd);
}

}  // namespace zelko::testsupport
