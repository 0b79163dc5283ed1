#include "request_routing.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>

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
  if (path == "/v1/chat/completions") return Endpoint{Shape::openai, "/chat/completions", "", "", true};
  if (path == "/v1/completions") return Endpoint{Shape::openai, "/completions", "", "", false};
  if (path == "/v1/embeddings") return Endpoint{Shape::openai, "/embeddings", "", "", false};
  if (path == "/v1/messages") return Endpoint{Shape::claude, "/messages", "", "", false};
  if (path == "/v1/messages/count_tokens") return Endpoint{Shape::claude, "/messages/count_tokens", "", "", false};
  // Gemini's clients use either API version in the path.
  for (std::string_view prefix : {std::string_view("/v1beta/models/"), std::string_view("/v1/models/")}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view rest = path.substr(prefix.size());
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view action = rest.substr(colon + 1);
    if (action != "generateContent" && action != "streamGenerateContent" && action != "countTokens") return std::nullopt;
    return Endpoint{Shape::gemini, "", std::string(rest.substr(0, colon)), std::string(action), false};
  }
  return std::nullopt;
}

// The two top-level members routing needs, read in one pass over the body without
// building a document: a pass-through request is sent on as the client wrote it, so its
// body is only checked to be a JSON object. A member given twice counts with its last
// value, as it would in a parsed document.
class TopLevelScan {
 public:
  bool rootIsObject = false;
  bool modelIsString = false;
  std::string model;
  bool stream = false;

  bool null() { return scalar(nullptr, false); }
  bool boolean(bool v) { return scalar(nullptr, v); }
  bool number_integer(Json::number_integer_t) { return scalar(nullptr, false); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(nullptr, false); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(nullptr, false); }
  bool string(Json::string_t& v) { return scalar(&v, false); }
  bool binary(Json::binary_t&) { return scalar(nullptr, false); }
  bool start_object(std::size_t) {
    if (depth_ == 0) rootIsObject = true;
    else scalar(nullptr, false);
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ > 0) scalar(nullptr, false);
    ++depth_;
    return true;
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

 private:
  enum class Member { other, model, stream };
  // A value (or the start of a nested one) of the member last named.
  bool scalar(Json::string_t* text, bool flag) {
    if (depth_ != 1) return true;
    if (member_ == Member::model) {
      modelIsString = text != nullptr;
      if (text) model = std::move(*text);
      else model.clear();
    } else if (member_ == Member::stream) {
      stream = text == nullptr && flag;
    }
    member_ = Member::other;
    return true;
  }
  int depth_ = 0;
  Member member_ = Member::other;
};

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
  auto ep = r.modelList ? std::optional<Endpoint>() : endpointFor(path);
  r.shape = r.modelList ? (path == "/v1beta/models" ? Shape::gemini : Shape::openai)
                        : (ep ? ep->shape : (path.starts_with("/v1beta") ? Shape::gemini : Shape::openai));
  if (!r.modelList && !ep) return refuse(std::move(r), 404, "unknown endpoint");
  if (req.method() != (r.modelList ? http::verb::get : http::verb::post))
    return refuse(std::move(r), 405, "method not allowed for this endpoint");
  std::string denied;
  if (int status = checkClient(snap, loopbackClient, req, denied); status != 0) return refuse(std::move(r), status, denied);
  if (r.modelList) return r;
  r.endpoint = *ep;

  TopLevelScan scan;
  const bool wellFormed = Json::sax_parse(req.body(), &scan);
  if (!wellFormed || !scan.rootIsObject) return refuse(std::move(r), 400, "request body is not a valid JSON object");
  if (r.shape == Shape::gemini) {
    r.model = ep->geminiModel;
    if (!validGeminiModel(r.model)) return refuse(std::move(r), 400, "bad model name in the path");
    r.stream = ep->geminiAction == "streamGenerateContent";
  } else {
    if (!scan.modelIsString || scan.model.empty()) return refuse(std::move(r), 400, "\"model\" is missing");
    r.model = std::move(scan.model);
    r.stream = scan.stream;
  }
  r.targets = snap.routing->route(r.model, r.shape, ep->allowTranslation);
  if (r.targets.empty()) return refuse(std::move(r), 404, fmt::format("model {} is not served by any account", r.model));
  if (snap.config.maxRetryCredentials > 0 && r.targets.size() > static_cast<size_t>(snap.config.maxRetryCredentials))
    r.targets.resize(static_cast<size_t>(snap.config.maxRetryCredentials));
  return r;
}

Json requestBody(const Request& req) { return Json::parse(req.body(), nullptr, false); }

}  // namespace zelko::proxy::detail
