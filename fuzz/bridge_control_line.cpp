// Control lines from the tunnel registry: split by the line reader in chunks of the size
// the first byte chooses, then decoded. A decoded message must survive being encoded and
// decoded again unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/tunnel_messages.h"

using zelko::bridge::decodeControlLine;
using zelko::bridge::encodeControlLine;
using zelko::bridge::LineReader;
using zelko::bridge::TunnelControlMessage;

namespace {

bool same(const TunnelControlMessage& a, const TunnelControlMessage& b) {
  return a.action == b.action && a.devId == b.devId && a.internalIp == b.internalIp &&
         a.internalP2pPort == b.internalP2pPort && a.type == b.type && a.message == b.message && a.token == b.token &&
         a.relaySessionToken == b.relaySessionToken;
}

void check(std::string_view line) {
  auto message = decodeControlLine(line);
  if (!message) return;
  auto again = decodeControlLine(encodeControlLine(*message));
  if (!again || !same(*message, *again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] * 37u;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  LineReader reader;
  std::size_t at = 0;
  while (true) {
    if (auto line = reader.next()) {
      if (!*line) return 0;
      if (line->value().empty() || line->value().back() != '\n') std::abort();
      check(**line);
      continue;
    }
    if (at == stream.size()) break;
    auto room = reader.space();
    if (room.empty()) std::abort();
    const std::size_t n = std::min({chunk, room.size(), stream.size() - at});
    std::copy_n(stream.data() + at, n, room.data());
    reader.filled(n);
    at += n;
  }
  check(stream);
  return 0;
}
