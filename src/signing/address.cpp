// Account addresses: bech32 text of the RIPEMD-160 of the SHA-256 of a public key.
#include <openssl/evp.h>

#include <cstring>

#include "crypto.h"
#include "signing/internal.h"

namespace signing {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t kMaxBech32Length = 90;
constexpr std::size_t kAddressPayloadLength = 20;

std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error(code, std::move(message)));
}

std::string hexByte(std::uint8_t b) {
  static constexpr char hex[] = "0123456789abcdef";
  return std::string("0x") + hex[b >> 4] + hex[b & 0xF];
}

std::uint32_t polymodStep(std::uint32_t chk, std::uint8_t value) {
  static constexpr std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                           0x2a1462b3};
  const std::uint32_t top = chk >> 25;
  chk = ((chk & 0x1ffffff) << 5) ^ value;
  for (int i = 0; i < 5; ++i) {
    if ((top >> i) & 1) chk ^= gen[i];
  }
  return chk;
}

const EVP_MD* sha256Md() {
  // Fetched once: the lookup is the expensive part of a one-shot digest.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

const EVP_MD* ripemd160Md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
  return md;
}

// A digest context per thread, reset for every hash: no allocation per call.
class DigestContext {
 public:
  DigestContext() : ctx_(EVP_MD_CTX_new()) {}
  ~DigestContext() { EVP_MD_CTX_free(ctx_); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  EVP_MD_CTX* get() const { return ctx_; }

 private:
  EVP_MD_CTX* ctx_;
};

Status hashInto(const EVP_MD* md, std::string_view name, ByteView data,
                std::span<std::uint8_t> out) {
  thread_local DigestContext context;
  EVP_MD_CTX* ctx = context.get();
  unsigned int length = 0;
  if (md == nullptr || ctx == nullptr) {
    return fail(ErrorCode::internal, std::string(name) + " is not available");
  }
  if (static_cast<std::size_t>(EVP_MD_get_size(md)) != out.size() ||
      EVP_DigestInit_ex2(ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size()) {
    return fail(ErrorCode::internal, std::string(name) + " digest failed");
  }
  return {};
}

}  // namespace

namespace internal {

Result<Bytes> convertBits(ByteView data, int from_bits, int to_bits, bool pad) {
  std::uint32_t acc = 0;
  int bits = 0;
  const std::uint32_t max_value = (1u << to_bits) - 1;
  const std::uint32_t max_acc = (1u << (from_bits + to_bits - 1)) - 1;
  Bytes out;
  out.reserve((data.size() * static_cast<std::size_t>(from_bits) + to_bits - 1) /
              static_cast<std::size_t>(to_bits));
  for (const std::uint8_t value : data) {
    if ((value >> from_bits) != 0) {
      return fail(ErrorCode::invalidBech32, "invalid value " + std::to_string(value) + " for " +
                                                std::to_string(from_bits) + "-bit groups");
    }
    acc = ((acc << from_bits) | value) & max_acc;
    bits += from_bits;
    while (bits >= to_bits) {
      bits -= to_bits;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & max_value));
    }
  }
  if (pad) {
    if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (to_bits - bits)) & max_value));
  } else if (bits >= from_bits || ((acc << (to_bits - bits)) & max_value) != 0) {
    return fail(ErrorCode::invalidBech32, "invalid padding in bit regrouping");
  }
  return out;
}

Result<std::string> bech32Encode(std::string_view hrp, ByteView values) {
  if (hrp.empty() || hrp.size() > 83) {
    return fail(ErrorCode::invalidBech32, "bech32 human-readable part must have 1 to 83 "
                                          "characters, not " + std::to_string(hrp.size()));
  }
  std::string lower(hrp);
  for (char& c : lower) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) {
      return fail(ErrorCode::invalidBech32,
                  "invalid character " + hexByte(u) + " in bech32 human-readable part");
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t total = lower.size() + 1 + values.size() + 6;
  if (total > kMaxBech32Length) {
    return fail(ErrorCode::invalidBech32, "bech32 string of " + std::to_string(total) +
                                              " characters exceeds the limit of 90");
  }
  std::uint32_t chk = 1;
  for (const char c : lower) chk = polymodStep(chk, static_cast<std::uint8_t>(c) >> 5);
  chk = polymodStep(chk, 0);
  for (const char c : lower) chk = polymodStep(chk, static_cast<std::uint8_t>(c) & 31);
  std::string out = lower + '1';
  out.reserve(total);
  for (const std::uint8_t v : values) {
    if (v >= 32) {
      return fail(ErrorCode::invalidBech32, "invalid bech32 data value " + std::to_string(v));
    }
    chk = polymodStep(chk, v);
    out += kCharset[v];
  }
  for (int i = 0; i < 6; ++i) chk = polymodStep(chk, 0);
  chk ^= 1;
  for (int i = 0; i < 6; ++i) out += kCharset[(chk >> (5 * (5 - i))) & 31];
  return out;
}

}  // namespace internal

namespace crypto {

const secp256k1_context* context() {
  // Parsing and verification need no randomised context; the self test guards against a
  // library miscompiled for this machine, once per process.
  static const secp256k1_context* const ctx = [] {
    secp256k1_selftest();
    return secp256k1_context_static;
  }();
  return ctx;
}

Result<secp256k1_pubkey> parsePublicKey(ByteView key) {
  if (key.size() != 33 && key.size() != 65) {
    return fail(ErrorCode::publicKeyFormat, "invalid public key length " + std::to_string(key.size()));
  }
  const std::uint8_t prefix = key[0];
  const bool prefix_ok = key.size() == 33 ? (prefix == 0x02 || prefix == 0x03)
                                          : (prefix == 0x04 || prefix == 0x06 || prefix == 0x07);
  if (!prefix_ok) {
    return fail(ErrorCode::publicKeyFormat, "invalid public key prefix " + hexByte(prefix));
  }
  secp256k1_pubkey parsed;
  if (secp256k1_ec_pubkey_parse(context(), &parsed, key.data(), key.size()) == 1) return parsed;
  if (prefix == 0x06 || prefix == 0x07) {
    // Tell a hybrid key whose prefix disagrees with the parity of y from a bad point.
    std::array<std::uint8_t, 65> plain;
    std::memcpy(plain.data(), key.data(), plain.size());
    plain[0] = 0x04;
    if (secp256k1_ec_pubkey_parse(context(), &parsed, plain.data(), plain.size()) == 1) {
      return fail(ErrorCode::publicKeyFormat,
                  "hybrid public key prefix does not match the parity of y");
    }
  }
  return fail(ErrorCode::publicKeyFormat, "public key is not a point on the curve");
}

Result<Digest32> sha256(ByteView data) {
  Digest32 digest;
  auto done = hashInto(sha256Md(), "SHA-256", data, digest);
  if (!done) return std::unexpected(done.error());
  return digest;
}

Result<Digest20> hash160(ByteView data) {
  auto first = sha256(data);
  if (!first) return std::unexpected(first.error());
  Digest20 digest;
  auto done = hashInto(ripemd160Md(), "RIPEMD-160", *first, digest);
  if (!done) return std::unexpected(done.error());
  return digest;
}

Result<std::string> addressOfKeyBytes(ByteView key, std::string_view hrp) {
  auto hash = hash160(key);
  if (!hash) return std::unexpected(hash.error());
  return EncodeAddress(*hash, hrp);
}

}  // namespace crypto

Result<std::string> EncodeAddress(ByteView payload, std::string_view hrp) {
  if (payload.size() != kAddressPayloadLength) {
    return fail(ErrorCode::invalidAddressPayload,
                "invalid address payload length " + std::to_string(payload.size()));
  }
  auto groups = internal::convertBits(payload, 8, 5, true);
  if (!groups) return std::unexpected(groups.error());
  return internal::bech32Encode(hrp, *groups);
}

Result<std::string> Address(ByteView public_key, std::string_view hrp) {
  auto parsed = crypto::parsePublicKey(public_key);
  if (!parsed) {
    return std::unexpected(
        Error::wrap(ErrorCode::invalidPublicKey, "invalid secp256k1 public key", parsed.error()));
  }
  return crypto::addressOfKeyBytes(public_key, hrp);
}

}  // namespace signing
