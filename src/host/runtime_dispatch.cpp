#include "common/bounded_json.h"
#include "common/text.h"
#include "host/runtime.h"

namespace zelko::host {
namespace {

using json = nlohmann::json;

// The payload as a JSON object with the text members the capability reads; nullopt
// when it is not one (a member of another type included).
std::optional<json> decodeArguments(const std::vector<std::uint8_t>& payload) {
  json value = parseBoundedJsonOrDiscarded(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (value.is_discarded() || !(value.is_object() || value.is_null())) return std::nullopt;
  if (value.is_null()) return json::object();
  for (const char* key : {"session_id", "text"}) {
    if (auto it = value.find(key); it != value.end() && !it->is_null() && !it->is_string()) return std::nullopt;
  }
  return value;
}

std::string textMember(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<json> HostRuntime::dispatchRelay(const std::vector<std::uint8_t>& payload,
                                        const signing::RelayEnvelope& envelope) {
  const std::string& capability = envelope.capability;
  if (capability == "supervisor.status") {
    return json{{"message", "host supervisor status"},
                {"ok", true},
                {"sessions", json::array({{{"id", hostShellSession}, {"label", hostShellSession}, {"tool", hostShellSession}}})}};
  }

  const bool input = capability == "supervisor.session.input";
  const bool signal = capability == "supervisor.session.signal";
  if (!input && !signal) return fail("unsupported host capability " + quote(capability));

  auto args = decodeArguments(payload);
  std::string text;
  if (input) {
    if (args) text = textMember(*args, "text");
    if (!args || textMember(*args, "session_id") != hostShellSession || trimSpace(text).empty()) {
      return fail("host input requires session_id host-shell and non-empty text");
    }
  } else if (!args || textMember(*args, "session_id") != hostShellSession) {
    return fail("host signal requires session_id host-shell");
  }

  // The approval ends when host control stops: nothing may run after that.
  if (!approve_(stop_, capability, input ? text : std::string("interrupt host shell"))) {
    return fail("local approval denied");
  }
  std::shared_ptr<HostShell> shell;
  {
    std::lock_guard lock(mu_);
    shell = process_;
  }
  if (!shell) return fail("host terminal is not connected");

  if (signal) {
    if (auto st = shell->interrupt(); !st) return std::unexpected(st.error());
    return json{{"message", "interrupt delivered"}, {"ok", true}};
  }
  auto output = shell->write(text);
  if (!output) return std::unexpected(output.error());
  if (output->size() > maxHostOutputBytes) {
    output->resize(maxHostOutputBytes);
    *output += "\n[output truncated]";
  }
  return json{{"message", "input delivered"}, {"ok", true}, {"output", *output}};
}

}  // namespace zelko::host
