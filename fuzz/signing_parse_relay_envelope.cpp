// ParseRelayEnvelope on arbitrary bytes: no crash, and a decoded envelope always
// re-encodes (decoding normalises it) to bytes that decode to the same envelope.
#include <cstdlib>

#include "signing/signing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace signing;
  auto parsed = ParseRelayEnvelope(ByteView(data, size));
  if (!parsed) {
    if (parsed.error().message().empty()) std::abort();
    return 0;
  }
  if (parsed->schema != kRelayEnvelopeSchema || parsed->sequence == 0 ||
      parsed->issued_at <= 0 || parsed->expires_at <= parsed->issued_at) {
    std::abort();
  }
  auto bytes = MarshalRelayEnvelope(*parsed);
  if (!bytes) std::abort();
  auto again = ParseRelayEnvelope(*bytes);
  if (!again || !(*again == *parsed)) std::abort();
  auto bytes_again = MarshalRelayEnvelope(*again);
  if (!bytes_again || *bytes_again != *bytes) std::abort();
  return 0;
}
