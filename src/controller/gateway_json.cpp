#include "controller/gateway_json.h"

#include "net/json_body.h"

namespace zelko::controller {
namespace {

Error statusError(const net::HttpResponse& response) {
  return Error("Controller returned " + response.statusText(), ErrorKind::generic, response.status);
}

// The first JSON value of the answer. A body cut at its cap still serves when that
// value ended before the cut; otherwise the size is the reason, not the syntax.
Result<nlohmann::json> decodeAnswer(const net::HttpResponse& response, std::size_t cap) {
  auto value = net::decodeFirstJSONValue(response.body);
  if (!value && response.bodyCut) {
    return fail("Controller answer is larger than " + std::to_string(cap) + " bytes", ErrorKind::parse);
  }
  return value;
}

}  // namespace

Status controllerJSON(const Context& ctx, net::HttpClient& client, std::string_view method, const std::string& url,
                      const std::optional<nlohmann::json>& body, const JSONDecoder& decode) {
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  auto response = client.send(ctx, request);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return std::unexpected(statusError(*response));
  auto value = decodeAnswer(*response, request.maxBody);
  if (!value) return std::unexpected(value.error());
  return decode(*value);
}

Status authenticatedControllerJSON(const Context& ctx, net::HttpClient& client, const std::string& url,
                                   std::string_view token, const JSONDecoder& decode) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  auto response = client.send(ctx, request);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return std::unexpected(statusError(*response));
  auto value = decodeAnswer(*response, request.maxBody);
  Status decoded = value ? decode(*value) : std::unexpected(value.error());
  if (!decoded) return fail("decode Controller response", decoded.error());
  return {};
}

}  // namespace zelko::controller
