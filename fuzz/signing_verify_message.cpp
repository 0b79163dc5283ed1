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
#include <openssl/evp.h>
#include <secp256k1.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "signing/signing.h"

namespace {

using signing::Bytes;

struct FixedKey {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  std::array<std::uint8_t, 32> secret{};
  secp256k1_pubkey pub;

  FixedKey() {
    secret[31] = 0x2A;
    secret[0] = 0x5C;
    if (secp256k1_ec_pubkey_create(ctx, &pub, secret.data()) != 1) std::abort();
  }

  Bytes serialize(int form) const {
    Bytes out(form == 1 ? 33 : 65);
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pub,
                                  form == 1 ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    if (form == 3) out[0] = static_cast<std::uint8_t>(0x06 | (out[64] & 1));
    return out;
  }

  Bytes sign(const Bytes& message, bool high_s) const {
    std::array<std::uint8_t, 32> digest;
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr);
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ecdsa_sign(ctx, &sig, digest.data(), secret.data(), nullptr, nullptr) != 1) {
      std::abort();
    }
    Bytes out(64);
    secp256k1_ecdsa_signature_serialize_compact(ctx, out.data(), &sig);
    if (high_s) {
      static constexpr std::array<std::uint8_t, 32> n = {
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
          0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
      int borrow = 0;
      for (int i = 31; i >= 0; --i) {
        const int d = n[i] - out[32 + i] - borrow;
        borrow = d < 0;
        out[32 + i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
      }
    }
    return out;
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
