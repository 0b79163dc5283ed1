#pragma once
// The management API's view of the configuration file's single settings (every scalar,
// nested ones included: "request-retry", "quota-exceeded/switch-project"), and the
// read-outs of what the proxy keeps in memory (keys resting, usage statistics).
//   GET   settings            every scalar setting, nested as in the file, secrets masked
//   PATCH settings            {"request-retry": 2, "quota-exceeded": {"switch-project": true}}
//   GET   <setting path>      {"<name>": value}
//   PUT   <setting path>      {"value": value}
//   GET   cooling             the keys resting after a refusal or a 429
//   GET   usage               the usage statistics (see usage_stats.h); DELETE clears them
// A change is checked as the file is read (types, ranges) and as the proxy would serve
// it, then written to the file atomically and put in force for the next request.
#include <expected>
#include <optional>
#include <string_view>

#include "service_impl.h"

namespace zelko::proxy::detail {

struct ManagementAnswer {
  int status = 200;
  Json body;
};

// Every scalar setting of the record, nested as in the file, with the keys that the
// file leaves out when empty at their zero value and secrets masked.
Json scalarSettings(const Config& config);
// The record with changes applied: a JSON object nested as scalarSettings gives it.
// Fails with a message for an unknown setting (404), a list or mapping given where a
// single value goes, a read-only setting, or a value of the wrong type (400).
struct SettingsError {
  int status = 400;
  std::string message;
};
std::expected<Config, SettingsError> withSettings(const Config& current, const Json& changes);

// Answers the requests above; nullopt when the path is none of them. Called with the
// change lock not held.
std::optional<ManagementAnswer> handleSettingsRequest(SharedState& shared, http::verb method, std::string_view path,
                                                      std::string_view body);

}  // namespace zelko::proxy::detail
