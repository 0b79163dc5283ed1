#pragma once
// Shared pieces of the serving side (private to the proxy library).
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "deadline.h"
#include "net_types.h"
#include "proxy/accounts.h"
#include "proxy/config.h"
#include "proxy/service.h"

namespace zelko::proxy::detail {

constexpr std::size_t maxRequestBody = 32u << 20;

// Everything a request is served from; replaced whole when the file or the credential
// folder changes, so one request always sees one consistent set.
struct Snapshot {
  Config config;
  std::shared_ptr<const Routing> routing;
  std::vector<CredentialFile> files;
};

// One client connection. Lives on one worker thread; nothing here is shared.
struct ClientConn {
  ClientConn(Socket s, DeadlineList& deadlines) : socket(std::move(s)), deadline(deadlines, socket, Deadline::OnExpiry::cancel) {}
  Socket socket;
  // The limit of the phase under way (reading a request, writing an answer); none while
  // the request is with an upstream, whose own limits apply.
  Deadline deadline;
  beast::flat_buffer buffer;
  // Bytes of later pipelined requests read while a response was streaming.
  std::string stash;
  bool loopback = false;
  std::string peer;  // address without port
  unsigned short peerPort = 0;
  // The target and head of the request to the upstream and the head of the answer, kept
  // for their capacity.
  std::string upstreamTarget;
  std::string upstreamHead;
  std::string responseHead;
};

// The path of a request target without its query, and one query parameter (decoded).
std::string_view targetPath(std::string_view target);
std::optional<std::string> queryParam(std::string_view target, std::string_view name);
// Whether the name of one "name=value" pair of a query, decoded as queryParam decodes
// it, is name.
bool queryNameIs(std::string_view pair, std::string_view name);

// The body of an error answer in the shape the client speaks.
std::string errorBody(Shape shape, int status, std::string_view message);

// "Retry-After: 1", for the answers that ask a client to come back. (A named list: GCC 12
// miscompiles braced lists inside co_await expressions.)
inline const std::vector<std::pair<std::string, std::string>>& retryAfterOneSecond() {
  static const std::vector<std::pair<std::string, std::string>> header{{"Retry-After", "1"}};
  return header;
}

}  // namespace zelko::proxy::detail
