#pragma once
// The one-time pairing that the gateway issues for this host, and its QR payload.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace zelko::host {

struct HostPairing {
  std::string Version;        // version: "1.0"
  std::string Type;           // type: "cli_supervisor_pairing"
  std::string PairingID;      // pairing_id: the relay target of this host
  std::string SessionID;      // session_id
  std::string EnvironmentID;  // environment_id
  std::string UserID;         // user_id
  std::string DeviceID;       // device_id
  std::string ExpiresAt;      // expires_at (not parsed)
  // capabilities; nullopt when the gateway's answer had none (encoded as null).
  std::optional<std::vector<std::string>> Capabilities;

  bool operator==(const HostPairing&) const = default;
};
Status fromJSON(const nlohmann::json& value, HostPairing& out);

// Version and type as expected, pairing, session and expiry not blank.
bool pairingIsComplete(const HostPairing& pairing);

// The compact JSON of all nine members in their fixed order: the pairing QR's text.
std::string pairingQRPayload(const HostPairing& pairing);

}  // namespace zelko::host
