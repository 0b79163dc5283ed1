#pragma once
// Keys and signatures made the way the Controller makes them, for tests, fuzz targets and
// benchmarks of signature checks; hex and SHA-256 for writing their expectations.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct secp256k1_context_struct;

namespace zelko::testing {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Lowercase hex of the bytes.
std::string hex(ByteView bytes);
std::string hex(std::string_view bytes);
// The bytes of hex digits (either case, spaces ignored); throws std::invalid_argument
// on a bad digit or an odd count.
Bytes unhex(std::string_view digits);

Bytes sha256(ByteView data);
inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A secp256k1 key pair whose secret is zero but for its first and last byte.
class TestSigner {
 public:
  explicit TestSigner(std::uint8_t last = 1, std::uint8_t first = 0x11);
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // 33 bytes compressed or 65 uncompressed.
  Bytes publicKey(bool compressed = true) const { return compressed ? compressed_ : uncompressed_; }
  // The hybrid form: the uncompressed key with prefix 06 or 07 by the parity of y.
  Bytes hybridKey() const;
  // 64-byte r|s over a 32-byte digest, in the low-s form.
  Bytes signDigest(ByteView digest) const;
  // signDigest of the message's SHA-256.
  Bytes sign(ByteView message) const { return signDigest(sha256(message)); }

 private:
  secp256k1_context_struct* ctx_;
  std::array<std::uint8_t, 32> secret_{};
  Bytes compressed_, uncompressed_;
};

// n - s for the s half of a 64-byte signature: the high-s twin of a low-s signature.
Bytes negateS(Bytes signature);

}  // namespace zelko::testing
