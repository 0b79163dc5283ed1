#include "request_routing.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>

#include "common/bounded_json.h"

namespace zelko::proxy::detail {
namespace {

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> presentedClientKey(const Request& req) {
  auto auth = sv(req[http::field::authorization]);
  if (auth.size() > 7 && ieq(auth.substr(0, 7), "Bearer ")) return std::string(auth.substr(7));
  if (auto k = sv(req["x-api-key"]); !k.empty()) return std::string(k);
  if (auto k = sv(req["x-goog-api-key"]); !k.empty()) return std::string(k);
  if (auto k = queryParam(sv(req.target()), "key"); k && !k->empty()) return k;
  return std::nullopt;
}

// 0 when the client may call the model endpoints, else the status to answer.
int checkClient(const Snapshot& snap, bool loopback, const Request& req, std::string& message) {
  const auto& keys = snap.config.apiKeys;
  if (keys.empty()) {
    if (loopback) return 0;
    message = "only loopback clients are served while no api-keys are configured";
    return 403;
  }
  auto presented = presentedClientKey(req);
  if (!presented) {
    message = "missing API key";
    return 401;
  }
  bool ok = false;
  for (const auto& k : keys) ok |= !k.empty() && sameText(k, *presented);
  if (!ok) {
    message = "invalid API key";
    return 401;
  }
  return 0;
}

bool validGeminiModel(std::string_view m) {
  return !m.empty() && m.size() <= 256 && std::all_of(m.begin(), m.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_';
  });
}

std::optional<Endpoint> endpointFor(std::string_view path) {
  if (path == "/v1/chat/completions") return Endpoint{Shape::openai, "/chat/completions", "", "", true, ClientApi::chat};
  if (path == "/v1/responses") return Endpoint{Shape::openai, "/responses", "", "", true, ClientApi::responses};
  if (path == "/v1/completions") return Endpoint{Shape::openai, "/completions", "", "", false};
  if (path == "/v1/embeddings") return Endpoint{Shape::openai, "/embeddings", "", "", false};
  if (path == "/v1/messages") return Endpoint{Shape::claude, "/messages", "", "", true, ClientApi::messages};
  if (path == "/v1/messages/count_tokens") return Endpoint{Shape::claude, "/messages/count_tokens", "", "", false};
  // Gemini's clients use either API version in the path.
  for (std::string_view prefix : {std::string_view("/v1beta/models/"), std::string_view("/v1/models/")}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view rest = path.substr(prefix.size());
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view action = rest.substr(colon + 1);
    if (action != "generateContent" && action != "streamGenerateContent" && action != "countTokens" &&
        action != "embedContent" && action != "batchEmbedContents")
      return std::nullopt;
    return Endpoint{Shape::gemini, "", rest.substr(0, colon), action, false};
  }
  return std::nullopt;
}

// The full parser's pass, for the bodies the quick pass is unsure about: events without
// building a document.
class TopLevelScan {
 public:
  explicit TopLevelScan(TopLevelMembers& out) : out_(out) {}
  bool null() { return scalar(nullptr, false); }
  bool boolean(bool v) { return scalar(nullptr, v); }
  bool number_integer(Json::number_integer_t) { return scalar(nullptr, false); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(nullptr, false); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(nullptr, false); }
  bool string(Json::string_t& v) { return scalar(&v, false); }
  bool binary(Json::binary_t&) { return scalar(nullptr, false); }
  bool start_object(std::size_t) {
    if (depth_ == 0) out_.rootIsObject = true;
    else scalar(nullptr, false);
    return deeper();
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ > 0) scalar(nullptr, false);
    return deeper();
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(Json::string_t& k) {
    if (depth_ == 1) member_ = k == "model" ? Member::model : k == "stream" ? Member::stream : Member::other;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  bool tooDeep() const { return tooDeep_; }

 private:
  // The body goes on to a provider, or is parsed into a document when it is rewritten:
  // one nested past the limit is refused here, whichever it would be.
  bool deeper() {
    if (++depth_ <= kMaxJsonDepth) return true;
    tooDeep_ = true;
    return false;
  }
  enum class Member { other, model, stream };
  // A value (or the start of a nested one) of the member last named.
  bool scalar(Json::string_t* text, bool flag) {
    if (depth_ != 1) return true;
    if (member_ == Member::model) {
      out_.modelIsString = text != nullptr;
      if (text) out_.model = std::move(*text);
      else out_.model.clear();
    } else if (member_ == Member::stream) {
      out_.stream = text == nullptr && flag;
    }
    member_ = Member::other;
    return true;
  }
  TopLevelMembers& out_;
  int depth_ = 0;
  bool tooDeep_ = false;
  Member member_ = Member::other;
};

// One pass over a body that is plain JSON: an object at the root, strings of valid UTF-8,
// numbers without an exponent. Whatever it is not sure of it leaves to the full parser:
// escapes in a top-level key or in the model's name (they would have to be decoded to
// compare), \u escapes of surrogates, numbers with an exponent or of 300 characters and
// more (the parser refuses those that overflow), nesting deeper than 64, a byte order
// mark, and every error.
class QuickScan {
 public:
  explicit QuickScan(std::string_view body) : begin_(body.data()), p_(body.data()), end_(body.data() + body.size()) {}

  bool run(TopLevelMembers& out) {
    space();
    if (!at('{')) return false;
    out.rootIsObject = true;
    out.modelSpanCount = 0;
    ++p_;
    space();
    if (at('}')) {
      ++p_;
    } else {
      for (;;) {
        std::string_view key;
        if (!plainString(key)) return false;
        space();
        if (!at(':')) return false;
        ++p_;
        space();
        if (key == "model") {
          const char* start = p_;
          const bool recorded = recordModelStart(out, start);
          if (at('"')) {
            std::string_view model;
            if (!plainString(model)) return false;
            out.modelIsString = true;
            out.model.assign(model);
          } else {
            if (!value()) return false;
            out.modelIsString = false;
            out.model.clear();
          }
          if (recorded) out.modelSpans[static_cast<std::size_t>(out.modelSpanCount - 1)].second = offset(p_);
        } else if (key == "stream") {
          const char* start = p_;
          if (!value()) return false;
          out.stream = std::string_view(start, static_cast<std::size_t>(p_ - start)) == "true";
        } else if (!value()) {
          return false;
        }
        space();
        if (at(',')) {
          ++p_;
          space();
          continue;
        }
        if (!at('}')) return false;
        ++p_;
        break;
      }
    }
    space();
    return p_ == end_;
  }

 private:
  std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - begin_); }
  // Starts the span of one more "model" value; past four of them the spans are unknown.
  bool recordModelStart(TopLevelMembers& out, const char* start) {
    if (out.modelSpanCount < 0 || static_cast<std::size_t>(out.modelSpanCount) >= out.modelSpans.size() ||
        end_ - begin_ > std::ptrdiff_t(UINT32_MAX)) {
      out.modelSpanCount = -1;
      return false;
    }
    out.modelSpans[static_cast<std::size_t>(out.modelSpanCount++)] = {offset(start), offset(start)};
    return true;
  }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

  // One UTF-8 sequence of two to four bytes at p_ (RFC 3629: no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  bool utf8() {
    const auto byte = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    const auto in = [](unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned char b0 = byte(0);
    const std::ptrdiff_t left = end_ - p_;
    if (in(b0, 0xC2, 0xDF)) {
      if (left < 2 || !in(byte(1), 0x80, 0xBF)) return false;
      p_ += 2;
      return true;
    }
    if (in(b0, 0xE0, 0xEF)) {
      if (left < 3) return false;
      const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
      if (!in(byte(1), lo, hi) || !in(byte(2), 0x80, 0xBF)) return false;
      p_ += 3;
      return true;
    }
    if (in(b0, 0xF0, 0xF4)) {
      if (left < 4) return false;
      const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
      if (!in(byte(1), lo, hi) || !in(byte(2), 0x80, 0xBF) || !in(byte(3), 0x80, 0xBF)) return false;
      p_ += 4;
      return true;
    }
    return false;
  }

  // A string at p_; with escapes allowed only when its text is not needed.
  bool string(bool escapesAllowed, std::string_view* text) {
    if (!at('"')) return false;
    const char* start = ++p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (text) *text = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escapesAllowed || end_ - p_ < 2) return false;
        const char e = p_[1];
        if (e == 'u') {
          if (end_ - p_ < 6 || !isHex(p_[2]) || !isHex(p_[3]) || !isHex(p_[4]) || !isHex(p_[5])) return false;
          const int code = hexValue(p_[2]) << 12 | hexValue(p_[3]) << 8 | hexValue(p_[4]) << 4 | hexValue(p_[5]);
          if (code >= 0xD800 && code <= 0xDFFF) return false;
          p_ += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          p_ += 2;
        } else {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++p_;
        continue;
      }
      if (!utf8()) return false;
    }
    return false;
  }
  bool plainString(std::string_view& text) { return string(false, &text); }
  bool anyString() { return string(true, nullptr); }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)? ; an exponent is left to the parser.
  bool number() {
    const char* start = p_;
    const auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    if (at('-')) ++p_;
    if (at('0')) {
      ++p_;
    } else {
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (at('.')) {
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (at('e') || at('E')) return false;
    return p_ - start < 300;
  }

  // Any value at p_, nested ones included, without recursion.
  bool value() {
    std::uint64_t objects = 0;  // one bit per open container: 1 for an object
    int depth = 0;
    for (;;) {
      if (p_ == end_) return false;
      const char c = *p_;
      bool done = true;
      if (c == '{' || c == '[') {
        if (depth == 64) return false;
        objects = objects << 1 | (c == '{' ? 1u : 0u);
        ++depth;
        ++p_;
        space();
        if (at(c == '{' ? '}' : ']')) {
          ++p_;
          --depth;
          objects >>= 1;
        } else {
          if (c == '{' && !memberName()) return false;
          done = false;
        }
      } else if (c == '"') {
        if (!anyString()) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number()) return false;
      } else {
        return false;
      }
      // After a complete value: close containers or go on to the next element.
      while (done) {
        if (depth == 0) return true;
        space();
        const bool inObject = objects & 1u;
        if (at(',')) {
          ++p_;
          space();
          if (inObject && !memberName()) return false;
          done = false;
        } else if (at(inObject ? '}' : ']')) {
          ++p_;
          --depth;
          objects >>= 1;
        } else {
          return false;
        }
      }
    }
  }
  // A nested object's member name and its colon.
  bool memberName() {
    if (!anyString()) return false;
    space();
    if (!at(':')) return false;
    ++p_;
    space();
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The model named by GET /v1/models/{id} or /v1beta/models/{name}, percent-decoded (SDKs
// encode a "/" inside an id); nullopt for any other path, and for the Gemini actions
// ("{name}:generateContent").
std::optional<std::string> modelReadId(std::string_view path) {
  for (std::string_view prefix : {std::string_view("/v1/models/"), std::string_view("/v1beta/models/")}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view raw = path.substr(prefix.size());
    if (raw.empty() || raw.find(':') != std::string_view::npos) return std::nullopt;
    std::string id;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 && hexDigit(raw[i + 2]) >= 0) {
        id.push_back(static_cast<char>(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2])));
        i += 2;
      } else {
        id.push_back(raw[i]);
      }
    }
    if (id.find(':') != std::string::npos) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

RoutedRequest refuse(RoutedRequest r, int status, std::string message) {
  r.status = status;
  r.message = std::move(message);
  return r;
}

}  // namespace

RoutedRequest routeRequest(const Request& req, const Snapshot& snap, bool loopbackClient) {
  RoutedRequest r;
  const std::string_view path = targetPath(sv(req.target()));
  r.modelList = path == "/v1/models" || path == "/v1beta/models";
  if (!r.modelList && req.method() == http::verb::get) {
    if (auto id = modelReadId(path)) {
      r.modelRead = true;
      r.model = std::move(*id);
    }
  }
  if (r.modelList || r.modelRead) {
    // Gemini's clients use either API version; a Claude client says it is one.
    const bool gemini = path.starts_with("/v1beta/") || !req["x-goog-api-key"].empty();
    r.shape = gemini ? Shape::gemini : !req["anthropic-version"].empty() ? Shape::claude : Shape::openai;
    if (req.method() != http::verb::get) return refuse(std::move(r), 405, "method not allowed for this endpoint");
    std::string denied;
    if (int status = checkClient(snap, loopbackClient, req, denied); status != 0) return refuse(std::move(r), status, denied);
    return r;
  }
  auto ep = endpointFor(path);
  r.shape = ep ? ep->shape : (path.starts_with("/v1beta") ? Shape::gemini : Shape::openai);
  if (!ep) {
    // A model's path read with another method than GET.
    if (modelReadId(path)) return refuse(std::move(r), 405, "method not allowed for this endpoint");
    return refuse(std::move(r), 404, "unknown endpoint");
  }
  if (req.method() != http::verb::post) return refuse(std::move(r), 405, "method not allowed for this endpoint");
  std::string denied;
  if (int status = checkClient(snap, loopbackClient, req, denied); status != 0) return refuse(std::move(r), status, denied);
  r.endpoint = *ep;

  auto scan = readTopLevel(req.body());
  if (scan && scan->tooDeep)
    return refuse(std::move(r), 400, fmt::format("request body is nested deeper than {} levels", kMaxJsonDepth));
  if (!scan || !scan->rootIsObject) return refuse(std::move(r), 400, "request body is not a valid JSON object");
  if (r.shape == Shape::gemini) {
    r.model.assign(ep->geminiModel);
    if (!validGeminiModel(r.model)) return refuse(std::move(r), 400, "bad model name in the path");
    r.stream = ep->geminiAction == "streamGenerateContent";
  } else {
    if (!scan->modelIsString || scan->model.empty()) return refuse(std::move(r), 400, "\"model\" is missing");
    r.model = std::move(scan->model);
    r.stream = scan->stream;
    r.modelSpans = scan->modelSpans;
    r.modelSpanCount = scan->modelSpanCount;
  }
  r.targets = snap.routing->route(r.model, r.shape, ep->allowTranslation);
  if (r.targets.empty()) return refuse(std::move(r), 404, fmt::format("model {} is not served by any account", r.model));
  if (snap.config.maxRetryCredentials > 0 && r.targets.size() > static_cast<size_t>(snap.config.maxRetryCredentials))
    r.targets.resize(static_cast<size_t>(snap.config.maxRetryCredentials));
  return r;
}

bool quickTopLevel(std::string_view body, TopLevelMembers& out) {
  out = TopLevelMembers{};
  return QuickScan(body).run(out);
}

std::optional<TopLevelMembers> readTopLevel(std::string_view body) {
  // Built in place and every path returns it, so it is never moved on the way out.
  std::optional<TopLevelMembers> out(std::in_place);
  if (quickTopLevel(body, *out)) return out;
  *out = TopLevelMembers{};
  TopLevelScan scan(*out);
  if (!Json::sax_parse(body, &scan)) {
    if (!scan.tooDeep()) {
      out.reset();
      return out;
    }
    *out = TopLevelMembers{};
    out->tooDeep = true;
  }
  return out;
}

Json requestBody(const Request& req, std::size_t maxMemory) {
  auto doc = parseBoundedJson<Json>(req.body(), kMaxJsonDepth, false, maxMemory);
  return doc ? std::move(*doc) : Json(Json::value_t::discarded);
}

std::string withModel(std::string_view body, const ModelSpans& spans, int count, std::string_view model) {
  const std::string quoted = Json(std::string(model)).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(body.size() + static_cast<std::size_t>(count) * quoted.size());
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const auto [from, to] = spans[static_cast<std::size_t>(i)];
    out.append(body.substr(at, from - at));
    out.append(quoted);
    at = to;
  }
  out.append(body.substr(at));
  return out;
}

}  // namespace zelko::proxy::detail
