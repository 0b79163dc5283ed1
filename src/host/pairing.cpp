#include "host/pairing.h"

#include "common/text.h"
#include "net/json_body.h"

namespace zelko::host {

Status fromJSON(const nlohmann::json& value, HostPairing& out) {
  if (auto st = net::expectObject(value, "the host pairing"); !st) return st;
  if (value.is_null()) return {};
  Status st = net::readString(value, "version", out.Version);
  if (st) st = net::readString(value, "type", out.Type);
  if (st) st = net::readString(value, "pairing_id", out.PairingID);
  if (st) st = net::readString(value, "session_id", out.SessionID);
  if (st) st = net::readString(value, "environment_id", out.EnvironmentID);
  if (st) st = net::readString(value, "user_id", out.UserID);
  if (st) st = net::readString(value, "device_id", out.DeviceID);
  if (st) st = net::readString(value, "expires_at", out.ExpiresAt);
  if (!st) return st;
  if (auto it = value.find("capabilities"); it != value.end() && !it->is_null()) {
    if (!it->is_array()) return fail("json: cannot decode member capabilities as a list of strings", ErrorKind::parse);
    std::vector<std::string> capabilities;
    for (const auto& item : *it) {
      if (!item.is_string()) {
        return fail("json: cannot decode member capabilities as a list of strings", ErrorKind::parse);
      }
      capabilities.push_back(item.get<std::string>());
    }
    out.Capabilities = std::move(capabilities);
  }
  return {};
}

bool pairingIsComplete(const HostPairing& pairing) {
  return pairing.Version == "1.0" && pairing.Type == "cli_supervisor_pairing" &&
         !trimSpace(pairing.PairingID).empty() && !trimSpace(pairing.SessionID).empty() &&
         !trimSpace(pairing.ExpiresAt).empty();
}

std::string pairingQRPayload(const HostPairing& pairing) {
  nlohmann::ordered_json record;
  record["version"] = pairing.Version;
  record["type"] = pairing.Type;
  record["pairing_id"] = pairing.PairingID;
  record["session_id"] = pairing.SessionID;
  record["environment_id"] = pairing.EnvironmentID;
  record["user_id"] = pairing.UserID;
  record["device_id"] = pairing.DeviceID;
  record["expires_at"] = pairing.ExpiresAt;
  record["capabilities"] =
      pairing.Capabilities ? nlohmann::ordered_json(*pairing.Capabilities) : nlohmann::ordered_json(nullptr);
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelko::host
