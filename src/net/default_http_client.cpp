// The client that callers get when they pass none: plain HTTP on this machine through
// the small client of our own, everything else through libcurl.
#include "net/plain_http_client.h"

namespace zelko::net {
namespace {

class DispatchingHttpClient final : public HttpClient {
 public:
  explicit DispatchingHttpClient(HttpClientOptions options)
      : curl_(newCurlHttpClient(options)), plain_(newPlainHttpClient(curl_, std::move(options))) {}

  Result<HttpResponse> send(const Context& ctx, const HttpRequest& request) override {
    return servedByPlainClient(request) ? plain_->send(ctx, request) : curl_->send(ctx, request);
  }

 private:
  std::shared_ptr<HttpClient> curl_;
  std::shared_ptr<HttpClient> plain_;
};

}  // namespace

std::shared_ptr<HttpClient> newHttpClient(HttpClientOptions options) {
  return std::make_shared<DispatchingHttpClient>(std::move(options));
}

HttpClient& defaultHttpClient() {
  static const auto client = newHttpClient();
  return *client;
}

}  // namespace zelko::net
