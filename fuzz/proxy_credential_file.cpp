// Raw bytes as a credential file in the auth folder (or an upload of one): parsed,
// checked, turned into accounts and listed the way the management API lists it. An
// accepted file is a JSON object of bounded depth whose text reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bounded_json.h"
#include "json_get.h"
#include "proxy/accounts.h"

using namespace zelko::proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto file = parseCredentialFile("fuzz.json", bytes);
  if (!file) return 0;
  if (!file->content.is_object()) __builtin_trap();
  // What upload stores, and what the folder reader then reads.
  const std::string stored = file->content.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  auto again = zelko::parseBoundedJson<nlohmann::ordered_json>(stored);
  if (!again) __builtin_trap();
  std::vector<std::string> problems;
  auto routing = Routing::build(Config{}, {*file}, &problems);
  if (routing && problems.empty()) {
    for (const auto& m : (*routing)->models()) (void)m.id;
  }
  nlohmann::ordered_json entry{{"name", file->fileName}, {"type", providerTypeName(file->type)}};
  if (file->content.contains("name")) entry["label"] = file->content["name"];
  if (file->content.contains("models")) entry["models"] = file->content["models"];
  entry["disabled"] = jsonGet(file->content, "disabled", false);
  (void)entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return 0;
}
