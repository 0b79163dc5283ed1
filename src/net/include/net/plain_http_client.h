#pragma once
// A small HTTP/1.1 client for plain HTTP on this machine: the loopback addresses and
// local Unix sockets. The monitor's once-a-second questions (the engine's socket, the
// server's health and failover) and the local services' calls go through it, so a
// process that never speaks HTTPS never loads or starts a TLS library; libcurl serves
// everything else. One request per connection; every wait has a time limit and the
// body a cap, and an answer that is not HTTP/1.x is a failure.
#include <memory>
#include <string_view>

#include "net/http_client.h"

namespace zelko::net {

// Whether the plain client serves a request: a Unix socket, or an http:// address
// whose host is localhost, 127.0.0.1 or [::1] (never sent through a proxy).
bool servedByPlainClient(const HttpRequest& request);
bool isLoopbackHttpURL(std::string_view url);

// A redirect to an address the plain client does not serve goes on through onward
// (libcurl); without onward it fails. Redirects over a Unix socket are not followed.
std::shared_ptr<HttpClient> newPlainHttpClient(std::shared_ptr<HttpClient> onward = nullptr,
                                               HttpClientOptions options = {});

}  // namespace zelko::net
