#pragma once
// A WebSocket client for the relay channel: ws and wss, request headers, whole
// messages, an HTTP CONNECT proxy from the environment, and a time limit on the
// opening handshake.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "net/http_client.h"

namespace zelko::host {

struct WebSocketMessage {
  std::string data;        // empty when oversized
  bool oversized = false;  // longer than the read limit: read to its end and dropped
  bool binary = false;
};

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // The next whole message. Fails once the connection is closed or broken.
  virtual Result<WebSocketMessage> read() = 0;
  virtual Status writeText(std::string_view text) = 0;
  // Ends the connection: a read or write in progress on another thread fails at
  // once. Safe from any thread, any number of times.
  virtual void close() = 0;
};

struct WebSocketOptions {
  const Env* env = nullptr;  // the proxy variables; nullptr: the process environment
  // The opening handshake (connection, proxy, TLS and upgrade) must finish within this
  // or the context's deadline, whichever comes first.
  std::chrono::milliseconds handshakeTimeout{45000};
  // Sending one message must finish within this.
  std::chrono::milliseconds writeTimeout{30000};
  // Longer messages are read to their end and reported as oversized.
  std::size_t readLimit = 1048576;
  // Certificates trusted besides the system's (PEM file), for wss.
  std::string extraCAFile;
};

// Opens ws:// or wss:// url with the headers. Errors name what failed: the URL, the
// proxy, the connection, TLS or the upgrade (with the server's status).
Result<std::shared_ptr<WebSocketConnection>> dialWebSocket(const Context& ctx, const std::string& url,
                                                           const net::Headers& headers,
                                                           const WebSocketOptions& options = {});

using WebSocketDialer = std::function<Result<std::shared_ptr<WebSocketConnection>>(
    const Context& ctx, const std::string& url, const net::Headers& headers)>;

// The URL of the relay channel: https becomes wss and http becomes ws (compared in
// lower case); other schemes stay. Fails when the text is not an absolute URL.
Result<std::string> webSocketURL(std::string_view httpURL);

}  // namespace zelko::host
