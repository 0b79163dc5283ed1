#include "test_support/test_signer.h"

#include <openssl/evp.h>
#include <secp256k1.h>

#include <stdexcept>

namespace zelko::testing {

std::string hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string hex(std::string_view bytes) {
  return hex(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Bytes unhex(std::string_view digits) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  std::string kept;
  for (char c : digits) {
    if (c != ' ') kept += c;
  }
  if (kept.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  Bytes out;
  out.reserve(kept.size() / 2);
  for (std::size_t i = 0; i < kept.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(kept[i]) * 16 + nibble(kept[i + 1])));
  }
  return out;
}

Bytes sha256(ByteView data) {
  Bytes digest(32);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  return digest;
}

TestSigner::TestSigner(std::uint8_t last, std::uint8_t first) : ctx_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
  secret_[0] = first;
  secret_[31] = last;
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(ctx_, &pub, secret_.data()) != 1) {
    secp256k1_context_destroy(ctx_);
    throw std::runtime_error("bad test secret");
  }
  auto serialize = [&](Bytes& out, unsigned int flags) {
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(ctx_, out.data(), &len, &pub, flags);
  };
  compressed_.resize(33);
  uncompressed_.resize(65);
  serialize(compressed_, SECP256K1_EC_COMPRESSED);
  serialize(uncompressed_, SECP256K1_EC_UNCOMPRESSED);
}

TestSigner::~TestSigner() { secp256k1_context_destroy(ctx_); }

Bytes TestSigner::hybridKey() const {
  Bytes key = uncompressed_;
  key[0] = static_cast<std::uint8_t>(0x06 | (key[64] & 1));
  return key;
}

Bytes TestSigner::signDigest(ByteView digest) const {
  if (digest.size() != 32) throw std::invalid_argument("a digest is 32 bytes");
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_sign(ctx_, &sig, digest.data(), secret_.data(), nullptr, nullptr) != 1) {
    throw std::runtime_error("sign failed");
  }
  Bytes out(64);
  secp256k1_ecdsa_signature_serialize_compact(ctx_, out.data(), &sig);
  return out;
}

Bytes negateS(Bytes signature) {
  static constexpr std::array<std::uint8_t, 32> n = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
      0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = n[i] - signature[32 + i] - borrow;
    borrow = d < 0 ? 1 : 0;
    signature[32 + i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  return signature;
}

}  // namespace zelko::testing
