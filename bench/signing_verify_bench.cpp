// VerifyMessage of a typical relay request against libsecp256k1's own verification of the
// same digest. The difference is what envelope decoding, hashing and address derivation
// cost beside the curve arithmetic.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <secp256k1.h>

#include <array>
#include <cstdlib>

#include "signing/signing.h"
#include "test_support/test_signer.h"

namespace {

using signing::Bytes;

constexpr std::string_view kDomain = "zelko.controller";
constexpr std::string_view kPurpose = "relay-request";
constexpr std::string_view kChain = "zelko-mainnet-1";
constexpr std::string_view kRequestId = "6f1c2a4e-93d7-4b8e-a1f0-5c2d7e9b3a14";

std::array<std::uint8_t, 32> sha256(const Bytes& data) {
  std::array<std::uint8_t, 32> out;
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

// One "supervisor.session.input" request as the Controller sends it.
struct Fixture {
  signing::SignedMessage message;
  std::array<std::uint8_t, 32> digest;
  secp256k1_pubkey pubkey;
  secp256k1_ecdsa_signature signature;

  Fixture() {
    const zelko::testing::TestSigner signer(0x07, 0x3B);

    const std::string payload = R"({"data":"ls -la /var/log\n","session_id":"host-shell"})";
    signing::RelayEnvelope relay;
    relay.request_id = std::string(kRequestId);
    relay.user_subject = "auth0|64f1c9d2e8b7a3f5c1d2e3f4";
    relay.device_id = "dev-2f9c81b7-4a5e-4d3c-9b1a-7e6f5d4c3b2a";
    relay.target_type = "cli_supervisor";
    relay.target_id = "pair_01HZX4T9Q7M3K8W2N5V6B1C0D9";
    relay.capability = "supervisor.session.input";
    relay.sequence = 42;
    relay.lease_epoch = 3;
    relay.issued_at = 1'700'000'000;
    relay.expires_at = 1'700'000'060;
    relay.payload_digest = "sha256:" + zelko::testing::hex(sha256(Bytes(payload.begin(), payload.end())));

    signing::MessageEnvelope envelope;
    envelope.domain = std::string(kDomain);
    envelope.purpose = std::string(kPurpose);
    envelope.chain_id = std::string(kChain);
    envelope.nonce = std::string(kRequestId);
    envelope.issued_at = relay.issued_at;
    envelope.expires_at = relay.expires_at;
    envelope.payload = *signing::MarshalRelayEnvelope(relay);

    message.Envelope = *signing::MarshalMessageEnvelope(envelope);
    digest = sha256(message.Envelope);
    message.Signature = signer.signDigest(digest);
    message.PublicKey = signer.publicKey();
    // Parsed once for the curve-alone benchmark.
    if (secp256k1_ec_pubkey_parse(secp256k1_context_static, &pubkey, message.PublicKey.data(),
                                  message.PublicKey.size()) != 1 ||
        secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &signature,
                                                message.Signature.data()) != 1) {
      std::abort();
    }
    message.Address = *signing::Address(message.PublicKey, signing::kAddressPrefix);
    message.Now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'030));

    if (!signing::VerifyMessage(message, kDomain, kPurpose, kChain, kRequestId)) std::abort();
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_VerifyMessage(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto ok = signing::VerifyMessage(f.message, kDomain, kPurpose, kChain, kRequestId);
    benchmark::DoNotOptimize(ok);
  }
  state.SetLabel(std::to_string(f.message.Envelope.size()) + "-byte envelope");
}
BENCHMARK(BM_VerifyMessage);

// The same request signed by a key sent uncompressed: no square root to parse it, so
// this shows the envelope, hashing and address cost without the key decompression.
void BM_VerifyMessageUncompressedKey(benchmark::State& state) {
  const Fixture& f = fixture();
  signing::SignedMessage message = f.message;
  message.PublicKey.resize(65);
  std::size_t len = 65;
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, message.PublicKey.data(), &len,
                                &f.pubkey, SECP256K1_EC_UNCOMPRESSED);
  message.Address = *signing::Address(message.PublicKey, signing::kAddressPrefix);
  if (!signing::VerifyMessage(message, kDomain, kPurpose, kChain, kRequestId)) {
    state.SkipWithError("the uncompressed form does not verify");
    return;
  }
  for (auto _ : state) {
    auto ok = signing::VerifyMessage(message, kDomain, kPurpose, kChain, kRequestId);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyMessageUncompressedKey);

// The curve alone: key and signature already parsed, digest already computed.
void BM_RawSecp256k1Verify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    int ok = secp256k1_ecdsa_verify(secp256k1_context_static, &f.signature, f.digest.data(),
                                    &f.pubkey);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_RawSecp256k1Verify);

// The curve from bytes: what any verifier of a serialized (compressed) key and signature
// must do; parsing the key takes a square root.
void BM_RawSecp256k1VerifyFromBytes(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    secp256k1_pubkey key;
    secp256k1_ecdsa_signature sig;
    int ok = secp256k1_ec_pubkey_parse(secp256k1_context_static, &key,
                                       f.message.PublicKey.data(), f.message.PublicKey.size()) &&
             secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig,
                                                     f.message.Signature.data());
    secp256k1_ecdsa_signature_normalize(secp256k1_context_static, &sig, &sig);
    ok = ok && secp256k1_ecdsa_verify(secp256k1_context_static, &sig, f.digest.data(), &key);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_RawSecp256k1VerifyFromBytes);

// Everything VerifyMessage does besides the curve: decoding, address and digest.
void BM_EnvelopeAndAddressOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto envelope = signing::ParseMessageEnvelope(f.message.Envelope);
    auto address = signing::EncodeAddress(Bytes(20, 1), signing::kAddressPrefix);
    auto digest = sha256(f.message.Envelope);
    auto key_digest = sha256(f.message.PublicKey);
    benchmark::DoNotOptimize(envelope);
    benchmark::DoNotOptimize(address);
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(key_digest);
  }
}
BENCHMARK(BM_EnvelopeAndAddressOnly);

}  // namespace
