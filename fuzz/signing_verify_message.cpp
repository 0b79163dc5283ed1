// VerifyMessage on structured input. Layout:
//   [0]        flags
//   [1..2]     envelope length L, big-endian (cut to what is there)
//   [3..3+L)   envelope bytes
//   8 bytes    now, big-endian signed Unix seconds
//   1 byte     signature length S, then S bytes of signature
//   the rest   public key bytes
// Flags: bits 0-1 key (0 the input's bytes, 1/2/3 the fixed key compressed, uncompressed
// or hybrid); bit 2 claim the key's own address; bit 3 sign the envelope with the fixed key;
// bit 4 with bit 3 use n - s; bit 5 expect the envelope's own names; bit 6 take now from
// issued_at; bit 7 corrupt the claimed address.
//
// When the fixed key really signed the envelope, no check after the window may fail.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "signing/signing.h"
#include "test_support/test_signer.h"

namespace {

using signing::Bytes;

// The fixed key: secret 0x5C, zeros, 0x2A. Form 1, 2 or 3: compressed, uncompressed, hybrid.
struct FixedKey {
  zelko::testing::TestSigner signer{0x2A, 0x5C};

  Bytes serialize(int form) const {
    if (form == 3) return signer.hybridKey();
    return signer.publicKey(form == 1);
  }

  Bytes sign(const Bytes& message, bool high_s) const {
    Bytes signature = signer.sign(message);
    return high_s ? zelko::testing::negateS(signature) : signature;
  }
};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Bytes take(std::size_t n) {
    n = std::min(n, size_ - pos_);
    Bytes out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }
  std::uint64_t number(std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::uint8_t b : take(bytes)) v = (v << 8) | b;
    return v;
  }
  Bytes rest() { return take(size_ - pos_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

bool mayFailBeforeTheSignature(signing::ErrorCode code) {
  using signing::ErrorCode;
  switch (code) {
    case ErrorCode::unexpectedEof:
    case ErrorCode::invalidFieldNumber:
    case ErrorCode::varintOverflow:
    case ErrorCode::reservedWireType:
    case ErrorCode::mismatchedEndGroup:
    case ErrorCode::parseError:
    case ErrorCode::incompleteEnvelope:
    case ErrorCode::domainMismatch:
    case ErrorCode::outsideValidityWindow:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FixedKey fixed;
  Input in(data, size);
  const std::uint8_t flags = static_cast<std::uint8_t>(in.number(1));
  signing::SignedMessage msg;
  msg.Envelope = in.take(static_cast<std::size_t>(in.number(2)));
  const auto now = static_cast<std::int64_t>(in.number(8));
  msg.Signature = in.take(static_cast<std::size_t>(in.number(1)));
  msg.PublicKey = in.rest();

  const int key_form = flags & 3;
  if (key_form != 0) msg.PublicKey = fixed.serialize(key_form);
  if (flags & 4) {
    auto address = signing::Address(msg.PublicKey, signing::kAddressPrefix);
    if (address) msg.Address = *address;
    if ((flags & 0x80) && !msg.Address.empty()) msg.Address.back() ^= 1;
  }
  const bool really_signed = (flags & 8) && key_form != 0 && !(flags & 0x80);
  if (flags & 8) msg.Signature = fixed.sign(msg.Envelope, flags & 16);

  // Seconds that fit a system_clock time point.
  std::int64_t seconds = now % (std::int64_t{1} << 32);
  signing::MessageEnvelope names;
  names.domain = "d";
  names.purpose = "p";
  names.chain_id = "c";
  names.nonce = "n";
  if (auto parsed = signing::ParseMessageEnvelope(msg.Envelope)) {
    if (flags & 32) names = *parsed;
    if (flags & 64) seconds = parsed->issued_at % (std::int64_t{1} << 32);
  }
  msg.Now = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));

  auto result = signing::VerifyMessage(msg, names.domain, names.purpose, names.chain_id,
                                       names.nonce);
  if (!result) {
    if (result.error().message().empty()) std::abort();
    if (really_signed && !mayFailBeforeTheSignature(result.error().code())) std::abort();
  }
  return 0;
}
