// One relay frame through the host as the reading task handles it: decoded, verified,
// dispatched and answered (the response frame encoded). The first byte chooses how the
// rest is used:
//   even  the rest is the WebSocket message as the gateway delivers it;
//   odd   the rest is cut into a capability, a target type, a frame shape and a
//         payload, and this program signs a request for the paired host with a fixed
//         secp256k1 key, so that mutations reach dispatch past the signature check.
// Layout of the odd form after the first byte:
//   [0]       flags: bit 0 approve, bit 1 nested "relay" object, bit 2 claim the
//             address, bit 3 a lease epoch, bit 4 a wrong target id
//   [1]       capability length C, then C bytes
//   [2]       target type length T, then T bytes
//   the rest  the request payload
//
// Every answer must be one JSON object whose payload_b64 holds a JSON result; a
// request that fails verification is never signed; a request that this program signed
// for the paired host passes verification and is signed.
//
// No shell is attached: an approved input or interrupt ends at "host terminal is not
// connected", so nothing the fuzzer writes ever runs.
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "host/base64.h"
#include "host/digest.h"
#include "host/relay_frames.h"
#include "host/runtime.h"
#include "test_support/temp_dir.h"
#include "test_support/test_signer.h"

namespace {

using namespace zelko;
using namespace zelko::host;
using json = nlohmann::json;

constexpr const char* kPairing = "pairing-fuzz";
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));

struct Harness {
  zelko::testing::TempDir dir{"zelko-fuzz-host"};
  Env env = Env::fromMap({{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}});
  std::shared_ptr<HostRuntime> runtime;
  bool approve = false;
  const zelko::testing::TestSigner signer{0x09, 0x33};
  const std::vector<std::uint8_t> publicKey = signer.publicKey();
  const std::string address = *signing::Address(publicKey, signing::kAddressPrefix);

  Harness() {
    HostRuntimeSettings settings;
    settings.env = &env;
    settings.now = [] { return kNow; };
    // No gateway is ever called while handling a frame.
    runtime = std::make_shared<HostRuntime>(
        HostDVEIdentity{"dve-0000000000000000", "zelko://dve/fuzz/host", "fuzz", "00"},
        controller::ControllerSession{"http://127.0.0.1:9", "token"}, std::move(settings));
    runtime->setCallbacks([this](const Context&, const std::string&, const std::string&) { return approve; }, nullptr,
                          nullptr);
  }

  // A fresh pairing for every input, so sequence and lease start over.
  void repair() {
    HostPairing pairing;
    pairing.PairingID = kPairing;
    runtime->installPairing(pairing, nullptr, nullptr);
  }

  // A frame signed for the paired host; nullopt when the envelopes refuse the fields.
  std::optional<std::string> signedFrame(std::uint8_t flags, const std::string& capability,
                                         const std::string& targetType, const std::string& payload) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count();
    const auto payloadBytes = std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    signing::RelayEnvelope relay;
    relay.request_id = "req-fuzz";
    relay.user_subject = "user-fuzz";
    relay.device_id = "device-fuzz";
    relay.target_type = targetType;
    relay.target_id = (flags & 16) ? "pairing-other" : kPairing;
    relay.capability = capability;
    relay.sequence = 1;
    relay.lease_epoch = (flags & 8) ? 5 : 0;
    relay.issued_at = seconds;
    relay.expires_at = seconds + 60;
    relay.payload_digest = payloadDigest(payloadBytes);
    auto relayBytes = signing::MarshalRelayEnvelope(relay);
    if (!relayBytes) return std::nullopt;
    signing::MessageEnvelope message;
    message.domain = "zelko.controller";
    message.purpose = "relay-request";
    message.chain_id = "zelko-1";
    message.nonce = "nonce-fuzz";
    message.issued_at = seconds;
    message.expires_at = seconds + 60;
    message.payload = *relayBytes;
    auto messageBytes = signing::MarshalMessageEnvelope(message);
    if (!messageBytes) return std::nullopt;

    const auto signature = signer.sign(*messageBytes);
    json members = {{"request_id", "req-fuzz"},
                    {"signed_envelope", base64Encode(*messageBytes)},
                    {"signature", base64Encode(signature)},
                    {"public_key", base64Encode(publicKey)},
                    {"payload_b64", base64Encode(payloadBytes)}};
    if (flags & 4) members["address"] = address;
    if (flags & 2) members = {{"request_id", "outer"}, {"relay", members}};
    return members.dump(-1, ' ', false, json::error_handler_t::replace);
  }
};

std::string take(std::string_view& in, std::size_t n) {
  n = std::min(n, in.size());
  std::string out(in.substr(0, n));
  in.remove_prefix(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string message;
  bool forThisHost = false;
  if ((data[0] & 1) == 0) {
    message = std::string(in);
    harness.approve = true;
  } else {
    const auto flags = static_cast<std::uint8_t>(take(in, 1).c_str()[0]);
    const auto capability = take(in, static_cast<unsigned char>(take(in, 1).c_str()[0]));
    const auto targetType = take(in, static_cast<unsigned char>(take(in, 1).c_str()[0]));
    auto frame = harness.signedFrame(flags, capability, targetType, std::string(in));
    if (!frame) return 0;
    message = std::move(*frame);
    harness.approve = flags & 1;
    forThisHost = !(flags & 16);
  }
  if (message.size() > maxRelayMessageBytes) return 0;  // dropped unread by the reading task

  auto wire = decodeRelayFrame(message);
  if (!wire) {
    if (forThisHost) std::abort();  // our own frames always decode
    return 0;
  }
  // Verification alone first, then the whole handling on a fresh pairing again.
  harness.repair();
  const auto verification = harness.runtime->verifyRelay(*wire);
  const bool verified = verification.has_value();
  if (forThisHost && !verified) std::abort();
  harness.repair();
  const auto response = harness.runtime->handleRelay(*wire);
  const auto encoded = encodeRelayResponse(response);

  json frame = json::parse(encoded, nullptr, false);
  if (!frame.is_object() || frame.value("purpose", "") != "relay-response") std::abort();
  auto result = base64Decode(frame.value("payload_b64", ""));
  if (!result) std::abort();
  json value = json::parse(result->begin(), result->end(), nullptr, false);
  if (!value.is_object() || !value.contains("ok")) std::abort();
  // Signed exactly when verified with a request id (the key file is ours and valid).
  if ((verified && !verification->envelope.request_id.empty()) != !response.Signature.empty()) std::abort();
  if (!verified && response.Error.empty()) std::abort();
  return 0;
}
