#pragma once
// Signed envelopes exchanged between the Controller and a host: the message and relay
// envelopes with their canonical Protocol Buffers encoding, account addresses, and the
// verification of secp256k1 signatures over message envelopes.
//
// Every operation is a pure function of its arguments; failures come back as values.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace signing {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// What went wrong, for callers that branch on the kind of failure rather than its text.
enum class ErrorCode {
  // Malformed wire input.
  unexpectedEof,          // "unexpected EOF"
  invalidFieldNumber,     // "invalid field number"
  varintOverflow,         // "variable length integer overflow"
  reservedWireType,       // "cannot parse reserved wire type"
  mismatchedEndGroup,     // "mismatching end group marker"
  parseError,             // "parse error"
  // Envelope rules.
  unsupportedSchema,      // message or relay envelope schema
  missingField,           // a required text is blank or missing
  incompleteEnvelope,     // "signed message envelope is incomplete"
  invalidTargetType,      // relay target_type
  invalidSequence,        // relay sequence 0
  invalidValidityTimes,   // issued_at / expires_at
  // Verification.
  domainMismatch,         // domain, purpose, chain_id or nonce differ from the expected ones
  outsideValidityWindow,  // now outside [issued_at - 60, expires_at]
  addressMismatch,        // claimed address differs from the key's address
  invalidPublicKey,       // the key does not parse (wrapping a publicKeyFormat cause)
  publicKeyFormat,        // the parser's own reason
  invalidSignatureEncoding,
  invalidSignatureScalar,
  signatureMismatch,      // "signature verification failed"
  // Addresses.
  invalidAddressPayload,
  invalidBech32,          // the bech32 encoder refused its input
  internal,               // the crypto library failed unexpectedly
};

class Error {
 public:
  Error(ErrorCode code, std::string message);
  // "context: cause", keeping the cause inspectable.
  static Error wrap(ErrorCode code, std::string_view context, const Error& cause);

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const Error* cause() const { return cause_.get(); }
  // True when this error or any error it wraps has the code.
  bool is(ErrorCode code) const;

 private:
  ErrorCode code_;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline constexpr std::string_view kMessageSchema = "zelko.message.v1";
inline constexpr std::string_view kRelayEnvelopeSchema = "zelko.controller.relay-envelope.v1";
inline constexpr std::string_view kTargetDveExpertAdvisor = "dve_expert_advisor";
inline constexpr std::string_view kTargetCliSupervisor = "cli_supervisor";
// The human-readable part of every account address in the system.
inline constexpr std::string_view kAddressPrefix = "zelko";
// How far a signer's clock may run ahead of the verifier's, in seconds.
inline constexpr std::int64_t kClockSkewSeconds = 60;

// The generic signed message. Field numbers 1 to 8 in declaration order.
struct MessageEnvelope {
  std::string schema;      // 1: kMessageSchema; the encoder fills it in when empty
  std::string domain;      // 2
  std::string purpose;     // 3
  std::string chain_id;    // 4
  std::string nonce;       // 5
  std::int64_t issued_at = 0;   // 6: Unix seconds
  std::int64_t expires_at = 0;  // 7: Unix seconds
  Bytes payload;           // 8: opaque

  bool operator==(const MessageEnvelope&) const = default;
};

// One relay request or response. Field numbers 1 to 13 in declaration order.
struct RelayEnvelope {
  std::string schema;          // 1: kRelayEnvelopeSchema; filled in when empty
  std::string request_id;      // 2
  std::string user_subject;    // 3
  std::string device_id;       // 4
  std::string extra;           // 5: free text, never interpreted
  std::string target_type;     // 6: "dve_expert_advisor" or "cli_supervisor"
  std::string target_id;       // 7
  std::string capability;      // 8
  std::uint64_t sequence = 0;     // 9: not 0
  std::uint64_t lease_epoch = 0;  // 10: 0 means none
  std::int64_t issued_at = 0;     // 11: Unix seconds
  std::int64_t expires_at = 0;    // 12: Unix seconds
  std::string payload_digest;  // 13: "sha256:" + 64 lowercase hex digits

  bool operator==(const RelayEnvelope&) const = default;
};

// Canonical bytes of the envelope, or the first rule it breaks.
Result<Bytes> MarshalMessageEnvelope(const MessageEnvelope& envelope);
// Decodes received bytes. The validity window is not checked here.
Result<MessageEnvelope> ParseMessageEnvelope(ByteView data);
// Canonical bytes of the normalised envelope, or the first rule it breaks.
Result<Bytes> MarshalRelayEnvelope(const RelayEnvelope& envelope);
// Decodes and normalises received bytes.
Result<RelayEnvelope> ParseRelayEnvelope(ByteView data);

// The input of VerifyMessage.
struct SignedMessage {
  Bytes Envelope;         // the message envelope exactly as received
  Bytes Signature;        // 64 bytes: r then s, big-endian
  Bytes PublicKey;        // SEC 1: 33 bytes (02/03) or 65 bytes (04, 06, 07)
  std::string Address;    // the claimed account address; empty skips the check
  std::chrono::system_clock::time_point Now;  // only whole Unix seconds count
};

// Succeeds when the envelope names the expected domain, purpose, chain and nonce, is
// inside its validity window, matches the claimed address and carries a valid
// signature of its SHA-256 digest by PublicKey; else the first failure.
Status VerifyMessage(const SignedMessage& message, std::string_view domain,
                     std::string_view purpose, std::string_view chain_id,
                     std::string_view nonce);

// The bech32 account address of a secp256k1 public key: RIPEMD-160 of SHA-256 of the
// key bytes exactly as given, under the human-readable part hrp.
Result<std::string> Address(ByteView public_key, std::string_view hrp);

// bech32 text of a 20-byte payload under the human-readable part hrp.
Result<std::string> EncodeAddress(ByteView payload, std::string_view hrp);

}  // namespace signing
