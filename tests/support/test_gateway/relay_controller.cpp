#include "test_gateway/relay_controller.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace zelko::testsupport {

std::string testBase64Encode(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
  out.resize(std::size_t(n));
  return out;
}

std::string testBase64Encode(const std::string& bytes) {
  return testBase64Encode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::optional<std::vector<std::uint8_t>> testBase64Decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = std::size_t(n);
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A relay envelope's payload_digest of the bytes.
std::string digestOf(const std::vector<std::uint8_t>& bytes) {
  return "sha256:" + zelko::testing::hex(zelko::testing::sha256(bytes));
}

}  // namespace

// The test key's secret: 0x21, zeros, seed.
RelayController::RelayController(std::uint8_t seed) : signer_(seed, 0x21) {}

std::vector<std::uint8_t> RelayController::publicKey() const { return signer_.publicKey(); }

std::string RelayController::address() const {
  auto a = signing::Address(publicKey(), signing::kAddressPrefix);
  if (!a) throw std::runtime_error(a.error().message());
  return *a;
}

std::string RelayController::frame(const RelayRequestSpec& spec) const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(spec.now.time_since_epoch()).count();
  const auto payload = bytesOf(spec.payload);

  signing::RelayEnvelope relay;
  relay.request_id = spec.requestID;
  relay.user_subject = "user-1";
  relay.device_id = "controller-device-1";
  relay.extra = "extra-note";
  relay.target_type = spec.targetType;
  relay.target_id = spec.targetID;
  relay.capability = spec.capability;
  relay.sequence = spec.sequence;
  relay.lease_epoch = spec.leaseEpoch;
  relay.issued_at = seconds;
  relay.expires_at = seconds + 120;
  relay.payload_digest = digestOf(spec.wrongDigest ? bytesOf(spec.payload + " ") : payload);
  auto relayBytes = signing::MarshalRelayEnvelope(relay);
  if (!relayBytes) throw std::runtime_error(relayBytes.error().message());

  signing::MessageEnvelope message;
  message.domain = spec.domain;
  message.purpose = spec.purpose;
  message.chain_id = spec.chainID;
  message.nonce = "nonce-" + spec.requestID;
  message.issued_at = seconds;
  message.expires_at = seconds + 120;
  message.payload = *relayBytes;
  auto messageBytes = signing::MarshalMessageEnvelope(message);
  if (!messageBytes) throw std::runtime_error(messageBytes.error().message());

  std::vector<std::uint8_t> signature = signer_.sign(*messageBytes);
  if (spec.corruptSignature) signature[10] ^= 0x01;

  nlohmann::json members = {
      {"request_id", spec.requestID},
      {"signed_envelope", testBase64Encode(*messageBytes)},
      {"signature", testBase64Encode(signature)},
      {"public_key", testBase64Encode(publicKey())},
      {"payload_b64", testBase64Encode(spec.payloadOverride.empty() ? payload : bytesOf(spec.payloadOverride))},
  };
  if (spec.claimAddress) members["address"] = address();
  if (!spec.nested) return members.dump();
  return nlohmann::json{{"request_id", "outer"}, {"relay", members}}.dump();
}

CheckedResponse RelayController::check(const std::string& responseFrame) {
  CheckedResponse out;
  out.frame = nlohmann::json::parse(responseFrame);
  if (!out.frame.is_object()) throw std::runtime_error("response frame is not an object");
  out.error = out.frame.value("error", "");
  auto result = testBase64Decode(out.frame.value("payload_b64", ""));
  if (!result) throw std::runtime_error("payload_b64 is not base64");
  out.result = nlohmann::json::parse(result->begin(), result->end());

  out.isSigned = out.frame.contains("envelope") && out.frame.contains("message_envelope") &&
                 out.frame.contains("signature") && out.frame.contains("public_key");
  if (!out.isSigned) return out;
  auto message = testBase64Decode(out.frame["message_envelope"].get<std::string>());
  auto signature = testBase64Decode(out.frame["signature"].get<std::string>());
  auto key = testBase64Decode(out.frame["public_key"].get<std::string>());
  if (!message || !signature || !key) return out;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  out.signatureValid = pkey && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                       EVP_DigestVerify(md.get(), signature->data(), signature->size(), message->data(),
                                        message->size()) == 1;

  auto parsed = signing::ParseMessageEnvelope(*message);
  if (!parsed) return out;
  out.purpose = parsed->purpose;
  auto relay = signing::ParseRelayEnvelope(parsed->payload);
  if (!relay) return out;
  out.envelope = *relay;
  out.nonceMatches = parsed->nonce == relay->request_id;
  out.digestMatches = relay->payload_digest == digestOf(*result);
  return out;
}

}  // namespace zelko::testsupport
