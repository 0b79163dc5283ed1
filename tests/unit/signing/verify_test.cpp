#include <gtest/gtest.h>

#include <limits>

#include "signing/internal.h"
#include "signing/signing.h"
#include "test_util.h"

namespace signing {
namespace {

using std::chrono::seconds;
using std::chrono::milliseconds;
using testing::concat;
using testing::negateS;
using testing::sha256;
using testing::TestSigner;
using testing::unhex;

constexpr std::string_view kDomain = "zelko.controller";
constexpr std::string_view kPurpose = "relay-request";
constexpr std::string_view kChain = "zelko-1";
constexpr std::string_view kNonce = "nonce-1";
constexpr std::string_view kWindowText = "signed message is outside its validity window";
constexpr std::string_view kDomainText = "message signing domain does not match request";

std::chrono::system_clock::time_point at(std::int64_t unix_seconds) {
  return std::chrono::system_clock::time_point(seconds(unix_seconds));
}

MessageEnvelope envelope() {
  MessageEnvelope m;
  m.domain = std::string(kDomain);
  m.purpose = std::string(kPurpose);
  m.chain_id = std::string(kChain);
  m.nonce = std::string(kNonce);
  m.issued_at = 1000;
  m.expires_at = 1060;
  m.payload = testing::bytesOf("relay envelope bytes");
  return m;
}

class VerifyMessageTest : public ::testing::Test {
 protected:
  // A message whose signature covers exactly `bytes`.
  SignedMessage signedBytes(const Bytes& bytes, std::int64_t now = 1030) const {
    SignedMessage msg;
    msg.Envelope = bytes;
    msg.Signature = signer_.signDigest(sha256(bytes));
    msg.PublicKey = signer_.publicKey();
    msg.Address = *Address(msg.PublicKey, "zelko");
    msg.Now = at(now);
    return msg;
  }
  SignedMessage signedEnvelope(const MessageEnvelope& m = envelope(), std::int64_t now = 1030) const {
    return signedBytes(*MarshalMessageEnvelope(m), now);
  }
  static Status verify(const SignedMessage& msg) {
    return VerifyMessage(msg, kDomain, kPurpose, kChain, kNonce);
  }

  TestSigner signer_{1};
  TestSigner other_{2};
};

void expectFailure(const Status& status, std::string_view text, ErrorCode code) {
  ASSERT_FALSE(status) << "expected: " << text;
  EXPECT_EQ(status.error().message(), text);
  EXPECT_EQ(status.error().code(), code);
}

TEST_F(VerifyMessageTest, AcceptsEveryKeyFormWithAndWithoutAddress) {
  struct Case {
    const char* name;
    Bytes key;
  };
  const Case cases[] = {
      {"compressed", signer_.publicKey(true)},
      {"uncompressed", signer_.publicKey(false)},
      {"hybrid", signer_.hybridKey()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedMessage msg = signedEnvelope();
    msg.PublicKey = c.key;
    msg.Address = *Address(c.key, "zelko");
    auto ok = verify(msg);
    EXPECT_TRUE(ok) << ok.error().message();
    msg.Address.clear();  // no claimed address: the check is skipped
    ok = verify(msg);
    EXPECT_TRUE(ok) << ok.error().message();
  }
}

TEST_F(VerifyMessageTest, AcceptsLowAndHighS) {
  SignedMessage msg = signedEnvelope();
  // The library signs with low s; n - s is the other valid form.
  ASSERT_LT(msg.Signature[32], 0x80);
  EXPECT_TRUE(verify(msg));
  msg.Signature = negateS(msg.Signature);
  ASSERT_GE(msg.Signature[32], 0x80);
  auto high = verify(msg);
  EXPECT_TRUE(high) << high.error().message();
}

TEST_F(VerifyMessageTest, RejectsBadSignatures) {
  const Bytes n = unhex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  const Bytes n_minus_1 = unhex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140");
  const SignedMessage good = signedEnvelope();
  const Bytes r(good.Signature.begin(), good.Signature.begin() + 32);
  const Bytes s(good.Signature.begin() + 32, good.Signature.end());
  const std::string encoding = "signature must use Cosmos 64-byte r|s encoding";
  const std::string scalar = "signature scalar is invalid";
  const std::string failed = "signature verification failed";
  Bytes flipped = good.Signature;
  flipped[5] ^= 0x01;
  struct Case {
    const char* name;
    Bytes signature;
    std::string error;
    ErrorCode code;
  };
  const Case cases[] = {
      {"with a recovery byte", concat({good.Signature, Bytes{1}}), encoding,
       ErrorCode::invalidSignatureEncoding},
      {"one byte short", Bytes(good.Signature.begin(), good.Signature.end() - 1), encoding,
       ErrorCode::invalidSignatureEncoding},
      {"empty", {}, encoding, ErrorCode::invalidSignatureEncoding},
      {"r zero", concat({Bytes(32, 0), s}), scalar, ErrorCode::invalidSignatureScalar},
      {"s zero", concat({r, Bytes(32, 0)}), scalar, ErrorCode::invalidSignatureScalar},
      {"r equal to n", concat({n, s}), scalar, ErrorCode::invalidSignatureScalar},
      {"s equal to n", concat({r, n}), scalar, ErrorCode::invalidSignatureScalar},
      {"s above n", concat({r, Bytes(32, 0xFF)}), scalar, ErrorCode::invalidSignatureScalar},
      {"r n - 1 is in range", concat({n_minus_1, s}), failed, ErrorCode::signatureMismatch},
      {"bit flipped in r", flipped, failed, ErrorCode::signatureMismatch},
      {"another key's signature",
       other_.signDigest(sha256(good.Envelope)), failed, ErrorCode::signatureMismatch},
      {"r and s swapped", concat({s, r}), failed, ErrorCode::signatureMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedMessage msg = good;
    msg.Signature = c.signature;
    expectFailure(verify(msg), c.error, c.code);
  }
}

TEST_F(VerifyMessageTest, ValidityWindowBoundaries) {
  // issued_at 1000, expires_at 1060: a signer may be 60 seconds ahead, nothing after.
  struct Case {
    std::chrono::system_clock::time_point now;
    bool ok;
  };
  const Case cases[] = {
      {at(939), false},
      {at(940), true},
      {at(1000), true},
      {at(1060), true},
      {at(1061), false},
      {at(1060) + milliseconds(999), true},   // whole seconds only
      {at(940) - milliseconds(1), false},      // 939.999 is second 939
      {at(-5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.time_since_epoch().count());
    SignedMessage msg = signedEnvelope();
    msg.Now = c.now;
    if (c.ok) {
      auto ok = verify(msg);
      EXPECT_TRUE(ok) << ok.error().message();
    } else {
      expectFailure(verify(msg), kWindowText, ErrorCode::outsideValidityWindow);
    }
  }
}

TEST_F(VerifyMessageTest, WindowOfHandBuiltEnvelopesHasNoOverflow) {
  // The decoder leaves the times unchecked, so a signer can send any 64-bit values.
  const auto build = [](std::int64_t issued_at, std::int64_t expires_at) {
    Bytes b;
    internal::appendString(b, 1, "zelko.message.v1");
    internal::appendString(b, 2, kDomain);
    internal::appendString(b, 3, kPurpose);
    internal::appendString(b, 4, kChain);
    internal::appendString(b, 5, kNonce);
    internal::appendInt64(b, 6, issued_at);
    internal::appendInt64(b, 7, expires_at);
    return b;
  };
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::int64_t issued_at, expires_at, now;
    bool ok;
  };
  const Case cases[] = {
      {"lowest issued_at", min, max, 0, true},
      {"lowest issued_at plus 59", min + 59, max, 0, true},
      {"no times at all", 0, 0, 0, true},
      {"no times, later now", 0, 0, 1, false},
      {"expires before issued", 1000, 990, 985, true},  // inside both bounds
      {"largest issued_at", max, max, 1030, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignedMessage msg = signedBytes(build(c.issued_at, c.expires_at), c.now);
    if (c.ok) {
      auto ok = verify(msg);
      EXPECT_TRUE(ok) << ok.error().message();
    } else {
      expectFailure(verify(msg), kWindowText, ErrorCode::outsideValidityWindow);
    }
  }
}

TEST_F(VerifyMessageTest, ExpectedNamesMustMatchExactly) {
  struct Case {
    const char* name;
    std::string_view domain, purpose, chain, nonce;
  };
  const Case cases[] = {
      {"domain", "zelko.other", kPurpose, kChain, kNonce},
      {"domain case", "Zelko.controller", kPurpose, kChain, kNonce},
      {"domain trailing space", "zelko.controller ", kPurpose, kChain, kNonce},
      {"purpose", kDomain, "relay-response", kChain, kNonce},
      {"chain", kDomain, kPurpose, "zelko-2", kNonce},
      {"nonce", kDomain, kPurpose, kChain, "nonce-2"},
      {"empty nonce", kDomain, kPurpose, kChain, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(VerifyMessage(signedEnvelope(), c.domain, c.purpose, c.chain, c.nonce),
                  kDomainText, ErrorCode::domainMismatch);
  }
}

TEST_F(VerifyMessageTest, ChecksRunInOrder) {
  Bytes bad_key = signer_.publicKey();
  bad_key[0] = 0x05;
  Bytes short_sig(10, 1);
  struct Case {
    const char* name;
    void (*edit)(SignedMessage&, const Bytes& bad_key);
    std::string error;
    ErrorCode code;
  };
  const Case cases[] = {
      {"undecodable envelope before all else",
       [](SignedMessage& m, const Bytes& k) {
         m.Envelope = unhex("0e");
         m.PublicKey = k;
         m.Now = at(0);
       },
       "cannot parse reserved wire type", ErrorCode::reservedWireType},
      {"incomplete envelope", [](SignedMessage& m, const Bytes&) { m.Envelope.clear(); },
       "signed message envelope is incomplete", ErrorCode::incompleteEnvelope},
      {"domain before window",
       [](SignedMessage& m, const Bytes&) {
         MessageEnvelope e = envelope();
         e.chain_id = "zelko-2";
         m.Envelope = *MarshalMessageEnvelope(e);  // the signature no longer fits either
         m.Now = at(5000);
       },
       std::string(kDomainText), ErrorCode::domainMismatch},
      {"window before key",
       [](SignedMessage& m, const Bytes& k) {
         m.Now = at(2000);
         m.PublicKey = k;
       },
       std::string(kWindowText), ErrorCode::outsideValidityWindow},
      {"key before address and signature",
       [](SignedMessage& m, const Bytes& k) {
         m.PublicKey = k;
         m.Address = "zelko1nothing";
         m.Signature.clear();
       },
       "invalid secp256k1 public key: invalid public key prefix 0x05",
       ErrorCode::invalidPublicKey},
      {"address before signature",
       [](SignedMessage& m, const Bytes&) {
         m.Address = "zelko1w508d6qejxtdg4y5r3zarvary0c5xw7kxv9v4k";
         m.Signature.clear();
       },
       "message address does not match public key", ErrorCode::addressMismatch},
      {"address in upper case",
       [](SignedMessage& m, const Bytes&) {
         for (char& c : m.Address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "message address does not match public key", ErrorCode::addressMismatch},
      {"address of the other form of the same key",
       [](SignedMessage& m, const Bytes&) {
         m.PublicKey = TestSigner(1).publicKey(false);
       },
       "message address does not match public key", ErrorCode::addressMismatch},
      {"signature encoding last",
       [](SignedMessage& m, const Bytes&) { m.Signature.resize(65, 0x01); },
       "signature must use Cosmos 64-byte r|s encoding", ErrorCode::invalidSignatureEncoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedMessage msg = signedEnvelope();
    c.edit(msg, bad_key);
    expectFailure(verify(msg), c.error, c.code);
  }
}

TEST_F(VerifyMessageTest, DigestCoversTheReceivedBytes) {
  const Bytes canonical = *MarshalMessageEnvelope(envelope());
  Bytes with_unknown = canonical;
  internal::appendString(with_unknown, 20, "extension");
  // Same values, fields in another order: the schema field moved to the end.
  const std::size_t schema_size = 2 + std::string_view("zelko.message.v1").size();
  Bytes reordered(canonical.begin() + static_cast<std::ptrdiff_t>(schema_size), canonical.end());
  reordered.insert(reordered.end(), canonical.begin(),
                   canonical.begin() + static_cast<std::ptrdiff_t>(schema_size));
  ASSERT_EQ(*ParseMessageEnvelope(reordered), *ParseMessageEnvelope(canonical));

  for (const Bytes& received : {with_unknown, reordered}) {
    // Signed over the canonical bytes, sent as another encoding of the same values.
    SignedMessage msg = signedBytes(canonical);
    msg.Envelope = received;
    expectFailure(verify(msg), "signature verification failed", ErrorCode::signatureMismatch);
    // Signed over what is actually sent: valid, even though not canonical.
    auto ok = verify(signedBytes(received));
    EXPECT_TRUE(ok) << ok.error().message();
  }
}

TEST(VerifyDigest, UsesTheDigestAsGiven) {
  TestSigner signer(3);
  const Bytes digest = unhex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  const Bytes sig = signer.signDigest(digest);
  EXPECT_TRUE(internal::verifyDigest(signer.publicKey(), sig, digest));
  EXPECT_TRUE(internal::verifyDigest(signer.publicKey(false), negateS(sig), digest));
  expectFailure(internal::verifyDigest(signer.publicKey(), sig, sha256(digest)),
                "signature verification failed", ErrorCode::signatureMismatch);
  // Its own key error text; the signature length is judged first.
  expectFailure(internal::verifyDigest({}, sig, digest),
                "parse public key: invalid public key length 0", ErrorCode::invalidPublicKey);
  expectFailure(internal::verifyDigest({}, Bytes(65, 1), digest),
                "signature must use Cosmos 64-byte r|s encoding",
                ErrorCode::invalidSignatureEncoding);
}

}  // namespace
}  // namespace signing
