#include "json_get.h"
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

  r.body = Json::parse(req.body(), nullptr, false);
  if (r.body.is_discarded() || !r.body.is_object())
    return refuse(std::move(r), 400, "request body is not a valid JSON object");
  if (r.shape == Shape::gemini) {
    r.model = ep->geminiModel;
    if (!validGeminiModel(r.model)) return refuse(std::move(r), 400, "bad model name in the path");
  } else {
    auto it = r.body.find("model");
    if (it == r.body.end() || !it->is_string() || it->get<std::string>().empty())
      return refuse(std::move(r), 400, "\"model\" is missing");
    r.model = it->get<std::string>();
  }
  r.stream = r.shape == Shape::gemini ? ep->geminiAction == "streamGenerateContent" : jsonGet(r.body, "stream", false) == true;
  r.targets = snap.routing->route(r.model, r.shape, ep->allowTranslation);
  if (r.targets.empty()) return refuse(std::move(r), 404, fmt::format("model {} is not served by any account", r.model));
  if (snap.config.maxRetryCredentials > 0 && r.targets.size() > static_cast<size_t>(snap.config.maxRetryCredentials))
    r.targets.resize(static_cast<size_t>(snap.config.maxRetryCredentials));
  return r;
}

}  // namespace zelko::proxy::detail
