#include "host/relay_frames.h"

namespace zelko::host {
namespace {

using json = nlohmann::json;

struct Member {
  const char* key;
  std::string HostRelayWire::*field;
};
constexpr Member members[] = {
    {"request_id", &HostRelayWire::RequestID},   {"signed_envelope", &HostRelayWire::SignedEnvelope},
    {"signature", &HostRelayWire::Signature},    {"public_key", &HostRelayWire::PublicKey},
    {"address", &HostRelayWire::Address},        {"payload_b64", &HostRelayWire::PayloadB64},
};

// Copies the known members of an object. Strict mode fails on a member of the wrong
// type; lenient mode skips that member and keeps the others.
bool readMembers(const json& object, HostRelayWire& wire, bool strict) {
  for (const auto& m : members) {
    auto it = object.find(m.key);
    if (it == object.end() || it->is_null()) continue;
    if (!it->is_string()) {
      if (strict) return false;
      continue;
    }
    wire.*m.field = it->get<std::string>();
  }
  return true;
}

}  // namespace

std::optional<HostRelayWire> decodeRelayFrame(std::string_view message) {
  json value = json::parse(message, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  HostRelayWire wire;
  if (value.is_null()) return wire;
  if (!value.is_object()) return std::nullopt;
  if (!readMembers(value, wire, true)) return std::nullopt;
  if (auto relay = value.find("relay"); relay != value.end() && relay->is_object()) {
    readMembers(*relay, wire, false);
  }
  return wire;
}

std::string encodeRelayResponse(const HostRelayResponse& response) {
  nlohmann::ordered_json frame;
  frame["request_id"] = response.RequestID;
  auto optional = [&frame](const char* key, const std::string& value) {
    if (!value.empty()) frame[key] = value;
  };
  optional("envelope", response.Envelope);
  optional("message_envelope", response.MessageEnvelope);
  optional("signature", response.Signature);
  optional("public_key", response.PublicKey);
  frame["purpose"] = response.Purpose;
  frame["payload_b64"] = response.PayloadB64;
  optional("error", response.Error);
  return frame.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encodeResultJSON(const json& result) { return result.dump(-1, ' ', false, json::error_handler_t::replace); }

json failureResult(const std::string& text) { return json{{"error", text}, {"ok", false}}; }

}  // namespace zelko::host
