#pragma once
// The two kinds of JSON call made to the gateway: plain (the device login) and
// authenticated with the session's bearer token (everything else).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/context.h"
#include "common/error.h"
#include "net/http_client.h"

namespace zelko::controller {

// Fills a result record from the decoded answer.
using JSONDecoder = std::function<Status(const nlohmann::json&)>;

// A call without credentials. The body, when given, goes out as JSON. A 200 answer's
// first JSON value is handed to decode; its errors come back as they are. Any other
// status fails with "Controller returned 404 Not Found" style text.
Status controllerJSON(const Context& ctx, net::HttpClient& client, std::string_view method,
                      const std::string& url, const std::optional<nlohmann::json>& body,
                      const JSONDecoder& decode);

// A GET with "Authorization: Bearer <token>". Decoding errors are wrapped in
// "decode Controller response: ...".
Status authenticatedControllerJSON(const Context& ctx, net::HttpClient& client, const std::string& url,
                                   std::string_view token, const JSONDecoder& decode);

// Record forms: the record type provides `Status fromJSON(const nlohmann::json&, T&)`.
inline Status fromJSON(const nlohmann::json& value, nlohmann::json& out) {
  out = value;
  return {};
}

template <typename T>
Status controllerJSON(const Context& ctx, net::HttpClient& client, std::string_view method, const std::string& url,
                      const std::optional<nlohmann::json>& body, T& result) {
  return controllerJSON(ctx, client, method, url, body,
                        JSONDecoder([&result](const nlohmann::json& v) { return fromJSON(v, result); }));
}

template <typename T>
Status authenticatedControllerJSON(const Context& ctx, net::HttpClient& client, const std::string& url,
                                   std::string_view token, T& result) {
  return authenticatedControllerJSON(ctx, client, url, token,
                                     JSONDecoder([&result](const nlohmann::json& v) { return fromJSON(v, result); }));
}

}  // namespace zelko::controller
