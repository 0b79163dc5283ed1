#pragma once
// The Controller's side of the relay channel, for tests: builds relay request frames
// signed with a secp256k1 test key (envelopes encoded by the signing package), and
// checks response frames: the Ed25519 signature with OpenSSL, the nonce and the result
// digest, independently of the host's code.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signing/signing.h"
#include "test_support/test_signer.h"

namespace zelko::testsupport {

std::string testBase64Encode(const std::vector<std::uint8_t>& bytes);
std::string testBase64Encode(const std::string& bytes);
std::optional<std::vector<std::uint8_t>> testBase64Decode(const std::string& text);

// One request as the Controller would send it; the defaults make a valid request for
// targetID once the payload is set.
struct RelayRequestSpec {
  std::string requestID = "req-1";
  std::string capability = "supervisor.status";
  std::string payload = "{}";  // the capability's arguments (JSON text)
  std::string targetType = "cli_supervisor";
  std::string targetID;
  std::uint64_t sequence = 1;
  std::uint64_t leaseEpoch = 0;
  std::string chainID = "zelko-1";
  std::string domain = "zelko.controller";
  std::string purpose = "relay-request";
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  bool claimAddress = true;
  // Faults to inject.
  bool corruptSignature = false;   // flip a bit of the signature
  bool wrongDigest = false;        // the envelope's digest names other bytes
  std::string payloadOverride;     // payload_b64 carries these bytes instead (digest unchanged)
  bool nested = false;             // members inside "relay", with outer "request_id" "outer"
};

// What a response frame says, after checking it.
struct CheckedResponse {
  nlohmann::json frame;       // the frame as received
  nlohmann::json result;      // the decoded payload_b64
  bool isSigned = false;      // all four signature members present
  bool signatureValid = false;
  bool nonceMatches = false;  // message envelope nonce == relay envelope request_id
  bool digestMatches = false; // relay envelope digest == sha256 of the result bytes
  std::string purpose;        // of the message envelope
  signing::RelayEnvelope envelope;  // the response relay envelope, when signed
  std::string error;          // the frame's "error", or empty
};

class RelayController {
 public:
  explicit RelayController(std::uint8_t seed = 7);
  RelayController(const RelayController&) = delete;
  RelayController& operator=(const RelayController&) = delete;

  std::vector<std::uint8_t> publicKey() const;
  // The account address of the key ("zelko1...").
  std::string address() const;
  // A request frame (JSON text).
  std::string frame(const RelayRequestSpec& spec) const;
  // Parses and checks a response frame. Throws on text that is not a JSON object.
  static CheckedResponse check(const std::string& responseFrame);

 private:
  zelko::testing::TestSigner signer_;
};

}  // namespace zelko::testsupport
