#include "server/http_probe.h"

#include "net/http_client.h"

namespace zelko::server {

Result<int> httpGetStatus(const std::string& url, std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.maxBody = 0;  // the status is the answer; the body is never read
  auto response = net::defaultHttpClient().send(Context::background(), request);
  if (!response) return std::unexpected(response.error());
  return response->status;
}

std::string_view httpReasonPhrase(int code) { return net::standardReasonPhrase(code); }

}  // namespace zelko::server
