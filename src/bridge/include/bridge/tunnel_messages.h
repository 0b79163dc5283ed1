#pragma once
// What the tunnel registry and the desktop say to each other: one JSON object per line
// on the control connection, and one bind line at the start of every relay connection.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zelko::bridge {

struct TunnelControlMessage {
  std::string action;
  std::string devId;
  std::string internalIp;
  std::int64_t internalP2pPort = 0;
  std::string type;
  std::string message;
  std::string token;
  std::string relaySessionToken;
};

// Compact JSON in the fixed key order action, devId, internalIp, internalP2pPort, type,
// message, token, relaySessionToken; every key but action is left out when empty (the
// port when 0). Ends with "\n".
std::string encodeControlLine(const TunnelControlMessage& message);

// The identify line for an owner id and a session token (sent as "Bearer <token>").
std::string identifyLine(std::string_view devId, std::string_view authToken);
// {"action":"PING"} and a line end.
std::string pingLine();
// {"relaySessionToken":"<token>"} and a line end: the first bytes of a relay connection.
std::string relayBindLine(std::string_view relaySessionToken);

// One control line, white space around it ignored. The line must hold exactly one JSON
// object; unknown keys and null members are ignored, a member of the wrong type is an
// error (ErrorKind::parse).
Result<TunnelControlMessage> decodeControlLine(std::string_view line);

// Splits a byte stream into lines through a fixed 4096-byte buffer, the way every read
// of the control connection goes. A line may span many fills but not exceed maxLine
// bytes: the registry is outside input.
class LineReader {
 public:
  static constexpr std::size_t bufferSize = 4096;
  static constexpr std::size_t maxLine = 64 * 1024;

  // The next complete line with its "\n"; nullopt when more input is needed (call
  // space() and filled()); an error once a line grows past maxLine.
  std::optional<Result<std::string>> next();
  // Free room at the end of the buffer to read into; never empty after next() gave
  // nullopt.
  std::span<char> space();
  void filled(std::size_t n);

 private:
  std::array<char, bufferSize> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string partial_;
};

}  // namespace zelko::bridge
