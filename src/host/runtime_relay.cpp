#include "host/base64.h"
#include "host/digest.h"
#include "host/response_key.h"
#include "host/runtime.h"

namespace zelko::host {

Result<HostRuntime::VerifiedRelay> HostRuntime::verifyRelay(const HostRelayWire& wire) {
  auto envelopeBytes = base64Decode(wire.SignedEnvelope);
  if (!envelopeBytes) return fail("decode signed relay envelope: illegal base64 data");
  auto signature = base64Decode(wire.Signature);
  if (!signature) return fail("decode relay signature: illegal base64 data");
  auto publicKey = base64Decode(wire.PublicKey);
  if (!publicKey) return fail("decode relay public key: illegal base64 data");

  auto message = signing::ParseMessageEnvelope(*envelopeBytes);
  if (!message) return fail(message.error().message());
  signing::SignedMessage signed_{*envelopeBytes, *signature, *publicKey, wire.Address, now()};
  const auto chain = hostChainID(env());
  if (auto st = signing::VerifyMessage(signed_, "zelko.controller", "relay-request", chain, message->nonce); !st) {
    return fail(st.error().message());
  }
  auto relay = signing::ParseRelayEnvelope(message->payload);
  if (!relay) return fail(relay.error().message());

  auto payload = base64Decode(wire.PayloadB64);
  if (!payload || payload->size() > maxRelayMessageBytes) return fail("invalid relay payload");
  if (relay->payload_digest != payloadDigest(*payload)) return fail("relay payload digest mismatch");

  std::lock_guard lock(mu_);
  if (!pairing_ || relay->target_id != pairing_->PairingID) return fail("relay target does not match paired host");
  if (lease_ != 0 && lease_ != relay->lease_epoch) return fail("relay lease epoch changed");
  if (lastSeq_ >= relay->sequence) return fail("replayed relay sequence");
  lastSeq_ = relay->sequence;
  lease_ = relay->lease_epoch;
  return VerifiedRelay{std::move(*payload), std::move(*relay)};
}

HostRelayResponse HostRuntime::handleRelay(const HostRelayWire& wire) {
  HostRelayResponse response;
  response.RequestID = wire.RequestID;

  std::optional<signing::RelayEnvelope> verified;
  nlohmann::json result;
  std::string failure;
  if (auto relay = verifyRelay(wire); !relay) {
    failure = relay.error().message();
  } else {
    verified = relay->envelope;
    if (relay->envelope.target_type != signing::kTargetCliSupervisor) {
      failure = "relay target is not cli_supervisor";
    } else if (auto dispatched = dispatchRelay(relay->payload, relay->envelope); !dispatched) {
      failure = dispatched.error().message();
    } else {
      result = std::move(*dispatched);
    }
  }
  if (!failure.empty()) {
    response.Error = failure;
    result = failureResult(failure);
  }
  const auto resultJSON = encodeResultJSON(result);
  response.PayloadB64 = base64Encode(resultJSON);
  if (verified && !verified->request_id.empty()) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(resultJSON.data()), resultJSON.size());
    auto signed_ = signHostRelayResponse(bytes, *verified, now(), env());
    response.Envelope = std::move(signed_.envelope);
    response.MessageEnvelope = std::move(signed_.messageEnvelope);
    response.Signature = std::move(signed_.signature);
    response.PublicKey = std::move(signed_.publicKey);
  }
  return response;
}

}  // namespace zelko::host
