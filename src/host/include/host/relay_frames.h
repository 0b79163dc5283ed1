#pragma once
// The frames of the relay channel: a request as the gateway relays it from the
// Controller, the host's response, and the result JSON carried inside a response.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelko::host {

// Messages longer than this are dropped without an answer; decoded payloads longer
// than this are refused.
inline constexpr std::size_t maxRelayMessageBytes = 1048576;

struct HostRelayWire {
  std::string RequestID;       // request_id
  std::string SignedEnvelope;  // signed_envelope: base64 of the message envelope
  std::string Signature;       // signature: base64 of r|s
  std::string PublicKey;       // public_key: base64 of the SEC 1 key
  std::string Address;         // address: the signer's claimed account
  std::string PayloadB64;      // payload_b64: base64 of the capability's arguments
};

// One request frame: a JSON object whose members, where a nested "relay" object holds
// them too, are taken from there. nullopt when the frame is not such an object.
std::optional<HostRelayWire> decodeRelayFrame(std::string_view message);

struct HostRelayResponse {
  std::string RequestID;
  std::string Envelope;         // omitted when empty
  std::string MessageEnvelope;  // omitted when empty
  std::string Signature;        // omitted when empty
  std::string PublicKey;        // omitted when empty
  std::string Purpose = "relay-response";
  std::string PayloadB64;
  std::string Error;  // omitted when empty
};

// The response frame's JSON text, members in their fixed order.
std::string encodeRelayResponse(const HostRelayResponse& response);

// Compact JSON with members in ascending key order; text that is not UTF-8 has each
// invalid byte replaced by U+FFFD.
std::string encodeResultJSON(const nlohmann::json& result);
// {"error": text, "ok": false}
nlohmann::json failureResult(const std::string& text);

}  // namespace zelko::host
