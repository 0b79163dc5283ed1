#pragma once
// Building blocks of the signing library, exposed for its own tests and tools. Other
// modules use signing.h only.
#include <cstdint>
#include <string>
#include <string_view>

#include "signing/signing.h"

namespace signing::internal {

// --- Protocol Buffers wire format -------------------------------------------------------

enum class WireType : std::uint8_t {
  varint = 0,
  fixed64 = 1,
  bytes = 2,
  startGroup = 3,
  endGroup = 4,
  fixed32 = 5,
};

// Deepest nesting of groups that the reader skips; one level deeper is a parse error.
inline constexpr std::size_t kMaxGroupDepth = 10000;
// Largest field number the wire format allows (2^29 - 1).
inline constexpr std::uint32_t kMaxFieldNumber = (1u << 29) - 1;

void appendVarint(Bytes& buffer, std::uint64_t value);
// Each appends one field and returns the buffer; empty values and zeros append nothing.
Bytes& appendString(Bytes& buffer, std::uint32_t field, std::string_view value);
Bytes& appendBytes(Bytes& buffer, std::uint32_t field, ByteView value);
Bytes& appendUint64(Bytes& buffer, std::uint32_t field, std::uint64_t value);
Bytes& appendInt64(Bytes& buffer, std::uint32_t field, std::int64_t value);

// One field read from the input. `varint` is set for wire type varint, `bytes` (a view
// into the input) for wire type bytes; fixed-width fields and whole groups are skipped
// and reported with their number and type only.
struct WireField {
  std::uint32_t number = 0;
  WireType type = WireType::varint;
  std::uint64_t varint = 0;
  ByteView bytes;
};

// Reads (tag, value) pairs front to back. Groups are skipped without recursion.
class WireReader {
 public:
  explicit WireReader(ByteView data) : data_(data) {}
  bool done() const { return pos_ == data_.size(); }
  Result<WireField> next();

 private:
  Result<std::uint64_t> readVarint();
  Result<WireField> readTag();
  Status skip(std::size_t count);
  Status skipGroup(std::uint32_t number);

  ByteView data_;
  std::size_t pos_ = 0;
};

// --- Envelope rules -------------------------------------------------------------------

// A decoded message envelope whose texts and payload point into the input bytes.
struct MessageEnvelopeView {
  std::string_view schema;
  std::string_view domain;
  std::string_view purpose;
  std::string_view chain_id;
  std::string_view nonce;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
  ByteView payload;
};

// ParseMessageEnvelope without the copies: the same rules and errors.
Result<MessageEnvelopeView> parseMessageEnvelopeView(ByteView data);

// The envelope with its default schema filled in, or the first rule it breaks.
Result<RelayEnvelope> normalizeRelayEnvelope(RelayEnvelope envelope);

// True when the text holds nothing but Unicode white space (or nothing at all).
// Bytes that are not well-formed UTF-8 count as content.
bool isBlank(std::string_view text);

// The text in double quotes with backslash escapes for quotes, backslashes, control
// and invisible characters and bytes that are not UTF-8.
std::string quote(std::string_view text);

// --- Addresses and signatures ---------------------------------------------------------

// Regroups bits, most significant first; with pad the last group is filled with zeros.
Result<Bytes> convertBits(ByteView data, int from_bits, int to_bits, bool pad);
// bech32 (checksum constant 1) of 5-bit values under hrp, in lower case.
Result<std::string> bech32Encode(std::string_view hrp, ByteView values);

// Verifies a 64-byte r|s signature of a 32-byte digest; high s is accepted.
Status verifyDigest(ByteView public_key, ByteView signature, ByteView digest);

}  // namespace signing::internal
