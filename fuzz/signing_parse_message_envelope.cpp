// ParseMessageEnvelope on arbitrary bytes: no crash, and whatever decodes re-encodes to
// bytes that decode to the same envelope.
#include <cstdlib>

#include "signing/signing.h"

namespace {

bool isWireError(signing::ErrorCode code) {
  using signing::ErrorCode;
  return code == ErrorCode::unexpectedEof || code == ErrorCode::invalidFieldNumber ||
         code == ErrorCode::varintOverflow || code == ErrorCode::reservedWireType ||
         code == ErrorCode::mismatchedEndGroup || code == ErrorCode::parseError;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace signing;
  auto parsed = ParseMessageEnvelope(ByteView(data, size));
  if (!parsed) {
    if (!isWireError(parsed.error().code()) &&
        parsed.error().code() != ErrorCode::incompleteEnvelope) {
      std::abort();
    }
    return 0;
  }
  if (parsed->schema != kMessageSchema || parsed->domain.empty() || parsed->purpose.empty() ||
      parsed->chain_id.empty() || parsed->nonce.empty()) {
    std::abort();
  }
  auto bytes = MarshalMessageEnvelope(*parsed);
  if (!bytes) {
    // The decoder accepts blank texts and any times; the encoder does not.
    if (bytes.error().code() != ErrorCode::missingField &&
        bytes.error().code() != ErrorCode::invalidValidityTimes) {
      std::abort();
    }
    return 0;
  }
  auto again = ParseMessageEnvelope(*bytes);
  if (!again || !(*again == *parsed)) std::abort();
  auto bytes_again = MarshalMessageEnvelope(*again);
  if (!bytes_again || *bytes_again != *bytes) std::abort();
  return 0;
}
