// Windows form of the plain client: the small client is written against POSIX and Unix
// sockets, so on Windows every request, on this machine or not, goes through libcurl.
#include "net/plain_http_client.h"

#include "net/http_client.h"

namespace zelko::net {

bool servedByPlainClient(const HttpRequest&) { return false; }

std::shared_ptr<HttpClient> newPlainHttpClient(std::shared_ptr<HttpClient> onward, HttpClientOptions options) {
  return onward ? onward : newCurlHttpClient(std::move(options));
}

}  // namespace zelko::net
