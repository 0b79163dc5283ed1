// The process-wide HTTP client of the Windows test build, which has no libcurl: every
// request fails with a line that says so, and no test here expects an answer from it.
#include "net/http_client.h"

namespace zelko::net {
namespace {

class NoHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const Context&, const HttpRequest& request) override {
    return fail(request.method + " " + request.url + ": the HTTP client (libcurl) is not built into this Windows test build",
                ErrorKind::network);
  }
};

}  // namespace

HttpClient& defaultHttpClient() {
  static NoHttpClient client;
  return client;
}

}  // namespace zelko::net
