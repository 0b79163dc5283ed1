// Verification of secp256k1 signatures over message envelopes.
#include <algorithm>
#include <cstring>
#include <limits>

#include "crypto.h"
#include "signing/internal.h"

namespace signing {
namespace {

constexpr std::size_t kSignatureLength = 64;

// The order n of the secp256k1 group, big-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41,
};

std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error(code, std::move(message)));
}

// 1 <= x <= n - 1 for a 32-byte big-endian x.
bool scalarInRange(ByteView x) {
  const bool zero = std::all_of(x.begin(), x.end(), [](std::uint8_t b) { return b == 0; });
  return !zero && std::lexicographical_compare(x.begin(), x.end(), kGroupOrder.begin(),
                                               kGroupOrder.end());
}

// issued_at - 60 <= now <= expires_at, without overflow for any issued_at.
bool insideWindow(std::int64_t now, std::int64_t issued_at, std::int64_t expires_at) {
  const bool started = issued_at < std::numeric_limits<std::int64_t>::min() + kClockSkewSeconds ||
                       issued_at - kClockSkewSeconds <= now;
  return started && now <= expires_at;
}

}  // namespace

namespace crypto {

Status verifyParsed(const secp256k1_pubkey& key, ByteView signature, const Digest32& digest) {
  if (signature.size() != kSignatureLength) {
    return fail(ErrorCode::invalidSignatureEncoding,
                "signature must use Cosmos 64-byte r|s encoding");
  }
  if (!scalarInRange(signature.first(32)) || !scalarInRange(signature.subspan(32))) {
    return fail(ErrorCode::invalidSignatureScalar, "signature scalar is invalid");
  }
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_signature_parse_compact(context(), &sig, signature.data()) != 1) {
    return fail(ErrorCode::invalidSignatureScalar, "signature scalar is invalid");
  }
  // The library verifies only the low-s form; both forms are valid signatures here.
  secp256k1_ecdsa_signature_normalize(context(), &sig, &sig);
  if (secp256k1_ecdsa_verify(context(), &sig, digest.data(), &key) != 1) {
    return fail(ErrorCode::signatureMismatch, "signature verification failed");
  }
  return {};
}

}  // namespace crypto

namespace internal {

Status verifyDigest(ByteView public_key, ByteView signature, ByteView digest) {
  if (signature.size() != kSignatureLength) {
    return fail(ErrorCode::invalidSignatureEncoding,
                "signature must use Cosmos 64-byte r|s encoding");
  }
  auto key = crypto::parsePublicKey(public_key);
  if (!key) {
    return std::unexpected(
        Error::wrap(ErrorCode::invalidPublicKey, "parse public key", key.error()));
  }
  crypto::Digest32 hash;
  if (digest.size() != hash.size()) {
    return fail(ErrorCode::internal, "digest must be 32 bytes, not " + std::to_string(digest.size()));
  }
  std::memcpy(hash.data(), digest.data(), hash.size());
  return crypto::verifyParsed(*key, signature, hash);
}

}  // namespace internal

Status VerifyMessage(const SignedMessage& message, std::string_view domain,
                     std::string_view purpose, std::string_view chain_id,
                     std::string_view nonce) {
  // Decoded in place: the envelope is only looked at, never kept.
  auto envelope = internal::parseMessageEnvelopeView(message.Envelope);
  if (!envelope) return std::unexpected(envelope.error());

  if (envelope->domain != domain || envelope->purpose != purpose ||
      envelope->chain_id != chain_id || envelope->nonce != nonce) {
    return fail(ErrorCode::domainMismatch, "message signing domain does not match request");
  }

  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(message.Now.time_since_epoch()).count();
  if (!insideWindow(now, envelope->issued_at, envelope->expires_at)) {
    return fail(ErrorCode::outsideValidityWindow, "signed message is outside its validity window");
  }

  // The key is parsed once and serves both the address and the signature check.
  auto key = crypto::parsePublicKey(message.PublicKey);
  if (!key) {
    return std::unexpected(
        Error::wrap(ErrorCode::invalidPublicKey, "invalid secp256k1 public key", key.error()));
  }
  auto derived = crypto::addressOfKeyBytes(message.PublicKey, kAddressPrefix);
  if (!derived) return std::unexpected(derived.error());
  if (!message.Address.empty() && message.Address != *derived) {
    return fail(ErrorCode::addressMismatch, "message address does not match public key");
  }

  auto digest = crypto::sha256(message.Envelope);
  if (!digest) return std::unexpected(digest.error());
  return crypto::verifyParsed(*key, message.Signature, *digest);
}

}  // namespace signing
