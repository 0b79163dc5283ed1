#include <gtest/gtest.h>

#include <algorithm>

#include "signing/internal.h"
#include "signing/signing.h"
#include "test_util.h"

namespace signing {
namespace {

using testing::unhex;

constexpr std::string_view kGeneratorCompressed =
    "0279BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
constexpr std::string_view kGeneratorUncompressed =
    "0479BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798"
    "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8";
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

TEST(Address, KnownKeyHasKnownAddress) {
  auto address = Address(unhex(kGeneratorCompressed), "zelko");
  ASSERT_TRUE(address) << address.error().message();
  EXPECT_EQ(*address, "zelko1w508d6qejxtdg4y5r3zarvary0c5xw7kxv9v4k");
  EXPECT_EQ(address->size(), 44u);
  // The same hash through EncodeAddress.
  EXPECT_EQ(*EncodeAddress(unhex("751e76e8199196d454941c45d1b3a323f1433bd6"), "zelko"), *address);
}

TEST(Address, HashesTheKeyBytesAsGiven) {
  // RIPEMD-160 of SHA-256 of each form of the same point, worked out independently.
  Bytes hybrid = unhex(kGeneratorUncompressed);
  hybrid[0] = 0x06;  // y of the generator is even
  struct Case {
    const char* name;
    Bytes key;
    const char* hash160;
  };
  const Case cases[] = {
      {"compressed", unhex(kGeneratorCompressed), "751e76e8199196d454941c45d1b3a323f1433bd6"},
      {"uncompressed", unhex(kGeneratorUncompressed), "91b24bf9f5288532960ac687abb035127b1d28a5"},
      {"hybrid", hybrid, "b0b678a19d44f26063fcc19d9fd60778a9550edf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto address = Address(c.key, "zelko");
    ASSERT_TRUE(address) << address.error().message();
    EXPECT_EQ(*address, *EncodeAddress(unhex(c.hash160), "zelko"));
  }
}

TEST(Address, RejectsKeysTheParserRefuses) {
  Bytes off_curve = unhex(kGeneratorUncompressed);
  off_curve[64] ^= 1;
  Bytes wrong_parity = unhex(kGeneratorUncompressed);
  wrong_parity[0] = 0x07;
  Bytes x_is_p = unhex("02FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
  struct Case {
    const char* name;
    Bytes key;
    const char* error;
  };
  const Case cases[] = {
      {"empty", {}, "invalid secp256k1 public key: invalid public key length 0"},
      {"x only", Bytes(32, 1), "invalid secp256k1 public key: invalid public key length 32"},
      {"compressed with uncompressed prefix",
       [] { Bytes k = unhex(kGeneratorCompressed); k[0] = 0x04; return k; }(),
       "invalid secp256k1 public key: invalid public key prefix 0x04"},
      {"uncompressed with compressed prefix",
       [] { Bytes k = unhex(kGeneratorUncompressed); k[0] = 0x02; return k; }(),
       "invalid secp256k1 public key: invalid public key prefix 0x02"},
      {"x with no point", unhex("02" + std::string(64, '0')),
       "invalid secp256k1 public key: public key is not a point on the curve"},
      {"x not below p", x_is_p,
       "invalid secp256k1 public key: public key is not a point on the curve"},
      {"point off the curve", off_curve,
       "invalid secp256k1 public key: public key is not a point on the curve"},
      {"hybrid prefix against y", wrong_parity,
       "invalid secp256k1 public key: hybrid public key prefix does not match the parity of y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto address = Address(c.key, "zelko");
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().message(), c.error);
    EXPECT_EQ(address.error().code(), ErrorCode::invalidPublicKey);
    ASSERT_NE(address.error().cause(), nullptr);
    EXPECT_EQ(address.error().cause()->code(), ErrorCode::publicKeyFormat);
    EXPECT_TRUE(address.error().is(ErrorCode::publicKeyFormat));
  }
}

TEST(EncodeAddress, PayloadMustBeTwentyBytes) {
  for (std::size_t length : {0u, 19u, 21u, 32u}) {
    SCOPED_TRACE(length);
    auto address = EncodeAddress(Bytes(length, 7), "zelko");
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().message(), "invalid address payload length " + std::to_string(length));
    EXPECT_EQ(address.error().code(), ErrorCode::invalidAddressPayload);
  }
  auto ok = EncodeAddress(Bytes(20, 0), "zelko");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->substr(0, 38), "zelko1" + std::string(32, 'q'));
}

TEST(EncodeAddress, HumanReadablePartIsCheckedAndLowered) {
  const Bytes payload = unhex("751e76e8199196d454941c45d1b3a323f1433bd6");
  EXPECT_EQ(*EncodeAddress(payload, "ZELKO"), *EncodeAddress(payload, "zelko"));
  // 51 characters of prefix is the most a 20-byte payload leaves room for.
  EXPECT_TRUE(EncodeAddress(payload, std::string(51, 'a')));
  auto too_long = EncodeAddress(payload, std::string(52, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "bech32 string of 91 characters exceeds the limit of 90");
  auto empty = EncodeAddress(payload, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), ErrorCode::invalidBech32);
}

// The valid strings of BIP-173: decoding each by hand and encoding the result again must
// give the string back, in lower case.
TEST(Bech32, ReproducesThePublishedValidStrings) {
  const std::string valid[] = {
      "A12UEL5L",
      "a12uel5l",
      "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
      "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
      "11" + std::string(82, 'q') + "c8247j",
      "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
      "?1ezyfcl",
  };
  for (const std::string& s : valid) {
    SCOPED_TRACE(s);
    const std::string text = lower(s);
    const std::size_t sep = text.rfind('1');
    ASSERT_NE(sep, std::string::npos);
    Bytes values;
    for (char c : std::string_view(text).substr(sep + 1, text.size() - sep - 1 - 6)) {
      const std::size_t v = kCharset.find(c);
      ASSERT_NE(v, std::string_view::npos);
      values.push_back(static_cast<std::uint8_t>(v));
    }
    auto encoded = internal::bech32Encode(text.substr(0, sep), values);
    ASSERT_TRUE(encoded) << encoded.error().message();
    EXPECT_EQ(*encoded, text);
  }
}

// The invalid strings of BIP-173 that concern what an encoder produces. The others (no
// separator, a character outside the data alphabet or a bad byte in the checksum) are
// decoder input that an encoder never writes: every output above is separator plus
// alphabet characters by construction.
TEST(Bech32, NeverProducesThePublishedInvalidStrings) {
  struct Case {
    std::string invalid;
    std::string hrp;
    const char* error;  // nullptr: encodes, but not to `invalid`
  };
  const Case cases[] = {
      {"\x20" "1nwldj5", "\x20", "invalid character 0x20 in bech32 human-readable part"},
      {"\x7f" "1axkwrx", "\x7f", "invalid character 0x7f in bech32 human-readable part"},
      {"\x80" "1eym55h", "\x80", "invalid character 0x80 in bech32 human-readable part"},
      {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
       "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio",
       "bech32 human-readable part must have 1 to 83 characters, not 84"},
      {"1pzry9x0s0muk", "", "bech32 human-readable part must have 1 to 83 characters, not 0"},
      {"10a06t8", "", "bech32 human-readable part must have 1 to 83 characters, not 0"},
      {"1qzzfhee", "", "bech32 human-readable part must have 1 to 83 characters, not 0"},
      // Checksum over the upper-case prefix: the encoder sums the lower-case one.
      {"A1G7SGD8", "A", nullptr},
      // Too short a checksum.
      {"li1dgmt3", "li", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.invalid);
    auto encoded = internal::bech32Encode(c.hrp, {});
    if (c.error != nullptr) {
      ASSERT_FALSE(encoded);
      EXPECT_EQ(encoded.error().message(), c.error);
    } else {
      ASSERT_TRUE(encoded) << encoded.error().message();
      EXPECT_NE(*encoded, c.invalid);
      EXPECT_NE(*encoded, lower(c.invalid));
      EXPECT_EQ(encoded->size(), c.hrp.size() + 7);
    }
  }
  auto bad_value = internal::bech32Encode("a", Bytes{1, 32});
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error().message(), "invalid bech32 data value 32");
}

TEST(Bech32, RegroupsBitsMostSignificantFirst) {
  auto groups = internal::convertBits(Bytes{0xFF, 0x00}, 8, 5, true);
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, (Bytes{31, 28, 0, 0}));  // 11111 11100 00000 0(0000)
  auto back = internal::convertBits(*groups, 5, 8, false);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, (Bytes{0xFF, 0x00}));  // the four bits left over are zero padding
  EXPECT_FALSE(internal::convertBits(Bytes{31, 29}, 5, 8, false));  // non-zero padding
  auto exact = internal::convertBits(Bytes{31, 28, 0, 0, 0, 0, 0, 0}, 5, 8, false);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(*exact, (Bytes{0xFF, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(internal::convertBits(Bytes{32}, 5, 8, true));
}

}  // namespace
}  // namespace signing
