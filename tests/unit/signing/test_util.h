#pragma once
#include <secp256k1.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "signing/signing.h"

namespace signing::testing {

inline Bytes unhex(std::string_view hex) {
  Bytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
  }
  return out;
}

inline std::string hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A secp256k1 key pair that signs digests the way the Controller does.
class TestSigner {
 public:
  explicit TestSigner(std::uint8_t seed = 1) {
    ctx_ = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secret_.fill(0);
    secret_[31] = seed;
    secret_[0] = 0x11;
    if (secp256k1_ec_pubkey_create(ctx_, &pub_, secret_.data()) != 1) {
      throw std::runtime_error("bad test secret");
    }
  }
  ~TestSigner() { secp256k1_context_destroy(ctx_); }
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  Bytes publicKey(bool compressed = true) const {
    Bytes out(compressed ? 33 : 65);
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(ctx_, out.data(), &len, &pub_,
                                  compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    return out;
  }

  // The hybrid form: the uncompressed key with prefix 06 or 07 by the parity of y.
  Bytes hybridKey() const {
    Bytes key = publicKey(false);
    key[0] = static_cast<std::uint8_t>(0x06 | (key[64] & 1));
    return key;
  }

  // 64-byte r|s over a 32-byte digest, in the low-s form.
  Bytes signDigest(ByteView digest) const {
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ecdsa_sign(ctx_, &sig, digest.data(), secret_.data(), nullptr, nullptr) != 1) {
      throw std::runtime_error("sign failed");
    }
    Bytes out(64);
    secp256k1_ecdsa_signature_serialize_compact(ctx_, out.data(), &sig);
    return out;
  }

 private:
  secp256k1_context* ctx_;
  std::array<std::uint8_t, 32> secret_;
  secp256k1_pubkey pub_;
};

// n - s for the s half of a 64-byte signature: the high-s twin of a low-s signature.
inline Bytes negateS(Bytes signature) {
  static constexpr std::array<std::uint8_t, 32> n = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
      0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = n[i] - signature[32 + i] - borrow;
    borrow = d < 0 ? 1 : 0;
    signature[32 + i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  return signature;
}

}  // namespace signing::testing
