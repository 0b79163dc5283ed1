// The gateway's JSON answers as the client decodes them: the first JSON value of the
// body, then each record the device login and the account lookup read from it. No
// crash, no exception, and a record that decodes keeps what the value said.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "controller/client_mode.h"
#include "controller/device_login.h"
#include "net/json_body.h"

namespace {

// A decoded string field is either untouched (missing or null) or the value's string.
void checkString(const nlohmann::json& value, const char* key, const std::string& got) {
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) {
    if (!got.empty()) std::abort();
  } else if (!it->is_string() || it->get<std::string>() != got) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zelko::net::decodeJSONDocument(text);
  auto value = zelko::net::decodeFirstJSONValue(text);
  if (!value) {
    if (value.error().message().empty()) std::abort();
    return 0;
  }

  zelko::controller::DeviceLoginInitiateResponse initiate;
  if (fromJSON(*value, initiate) && value->is_object()) {
    checkString(*value, "device_code", initiate.deviceCode);
    checkString(*value, "qr_url", initiate.qrURL);
  }
  zelko::controller::DeviceLoginStatusResponse status;
  if (fromJSON(*value, status) && value->is_object()) {
    checkString(*value, "status", status.status);
    checkString(*value, "jwt", status.jwt);
    checkString(*value, "error", status.error);
  }
  zelko::controller::ControllerMeResponse me;
  if (fromJSON(*value, me) && value->is_object()) checkString(*value, "role", me.role);
  (void)zelko::controller::controllerMode(me.role);
  return 0;
}
