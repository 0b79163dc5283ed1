#include "management_settings.h"

#include <fmt/format.h>

#include <array>

#include "json_get.h"

namespace zelko::proxy::detail {
namespace {

// Settings that only the program owning the management key sets: a hash written here
// could lock every client out, the program's own included.
constexpr std::array<std::string_view, 1> readOnly{"remote-management/secret-key"};
// Secrets shown masked; a masked value sent back keeps the stored one.
constexpr std::array<std::string_view, 2> secrets{"remote-management/secret-key", "ampcode/upstream-api-key"};

bool contains(auto& list, std::string_view path) { return std::find(list.begin(), list.end(), path) != list.end(); }

ManagementAnswer answer(int status, Json body) { return ManagementAnswer{status, std::move(body)}; }
ManagementAnswer problem(int status, std::string message) {
  return ManagementAnswer{status, Json{{"error", Json{{"message", std::move(message)}, {"code", status}}}}};
}

// The file's JSON with the keys left out when empty put back at their zero value.
Json fullDocument(const Config& config) {
  Json doc = configAsJson(config);
  auto ensure = [](Json& where, const char* key, Json zero) {
    if (!where.contains(key)) where[key] = std::move(zero);
  };
  ensure(doc["streaming"], "keepalive-seconds", 0);
  ensure(doc["streaming"], "bootstrap-retries", 0);
  ensure(doc, "nonstream-keepalive-interval", 0);
  ensure(doc, "antigravity-signature-cache-enabled", false);
  ensure(doc, "antigravity-signature-bypass-strict", false);
  ensure(doc["claude-header-defaults"], "stabilize-device-profile", false);
  return doc;
}

bool isScalar(const Json& v) { return v.is_string() || v.is_boolean() || v.is_number(); }

// The scalars of a mapping, and of the mappings in it, as nested objects; lists and raw
// mappings without scalars (routing, payload) are left out.
Json scalarsOf(const Json& mapping, const std::string& path) {
  Json out = Json::object();
  for (const auto& [key, value] : mapping.items()) {
    const std::string here = path.empty() ? key : path + "/" + key;
    if (isScalar(value)) {
      out[key] = contains(secrets, here) && value.is_string() ? Json(maskSecret(value.get<std::string>())) : value;
    } else if (value.is_object()) {
      Json inner = scalarsOf(value, here);
      if (!inner.empty()) out[key] = std::move(inner);
    }
  }
  return out;
}

std::optional<SettingsError> apply(Json& doc, const Json& changes, const std::string& path) {
  for (const auto& [key, value] : changes.items()) {
    const std::string here = path.empty() ? key : path + "/" + key;
    if (!doc.is_object() || !doc.contains(key)) return SettingsError{404, "no setting " + here};
    Json& target = doc[key];
    if (target.is_object()) {
      if (!value.is_object()) return SettingsError{400, here + " holds settings: give a mapping of them"};
      if (auto e = apply(target, value, here)) return e;
      continue;
    }
    if (!isScalar(target)) return SettingsError{400, here + " is a list: change it through its own endpoint"};
    if (!isScalar(value)) return SettingsError{400, here + " takes a single value"};
    if (contains(readOnly, here)) return SettingsError{400, here + " is set by the program that runs the proxy"};
    if (contains(secrets, here) && target.is_string() && value.is_string() &&
        value.get<std::string>() == maskSecret(target.get<std::string>()))
      continue;
    target = value;
  }
  return std::nullopt;
}

// Checks the record as it would serve, saves it and puts it in force.
ManagementAnswer commit(SharedState& shared, Config next) {
  std::vector<std::string> skipped;
  auto snap = makeSnapshot(next, &skipped);
  if (!snap) return problem(400, snap.error().message());
  if (!shared.configPath().empty()) {
    auto saved = saveConfigFile(shared.configPath(), next);
    if (!saved) return problem(500, saved.error().message());
  }
  shared.publish(std::move(*snap));
  shared.log("settings changed through the management API");
  return answer(200, scalarSettings(shared.snapshot()->config));
}

Json restsJson(const AccountCooling& cooling) {
  const auto now = AccountCooling::Clock::now();
  Json list = Json::array();
  for (const auto& rest : cooling.resting(now)) {
    list.push_back(Json{{"account", rest.provider},
                        {"key", rest.maskedKey},
                        {"reason", rest.why == AccountCooling::Why::refused ? "refused" : "rate-limited"},
                        {"seconds-left", std::chrono::ceil<std::chrono::seconds>(rest.until - now).count()}});
  }
  return Json{{"resting", std::move(list)}};
}

}  // namespace

Json scalarSettings(const Config& config) { return scalarsOf(fullDocument(config), ""); }

std::expected<Config, SettingsError> withSettings(const Config& current, const Json& changes) {
  if (!changes.is_object()) return std::unexpected(SettingsError{400, "expected a JSON object of settings"});
  Json doc = fullDocument(current);
  if (auto e = apply(doc, changes, "")) return std::unexpected(*e);
  auto next = configFromDocument(doc);
  if (!next) return std::unexpected(SettingsError{400, next.error().message()});
  return *next;
}

std::optional<ManagementAnswer> handleSettingsRequest(SharedState& shared, http::verb method, std::string_view path,
                                                      std::string_view body) {
  if (path == "usage") {
    if (method == http::verb::delete_) {
      shared.usage.clear();
      return answer(200, Json{{"cleared", true}});
    }
    if (method != http::verb::get) return problem(405, "method not allowed");
    Json body = shared.usage.toJson();
    body["enabled"] = shared.snapshot()->config.usageStatisticsEnabled;
    return answer(200, std::move(body));
  }
  if (path == "cooling") {
    if (method != http::verb::get) return problem(405, "method not allowed");
    return answer(200, restsJson(shared.cooling));
  }
  const bool all = path == "settings";
  if (!all) {
    // A single setting: its path must name a scalar of the file.
    const Json settings = scalarSettings(shared.snapshot()->config);
    const Json* at = &settings;
    std::string_view rest = path;
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const std::string key(rest.substr(0, slash));
      if (!at->is_object() || !at->contains(key)) return std::nullopt;
      at = &(*at)[key];
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (!isScalar(*at)) return std::nullopt;
  }
  auto parseBody = [&]() -> Result<Json> {
    auto j = parseBoundedJson<Json>(body);
    if (!j) return fail("request body is not valid JSON: " + j.error().message());
    return j;
  };
  if (method == http::verb::get) {
    const Json settings = scalarSettings(shared.snapshot()->config);
    if (all) return answer(200, settings);
    const Json* at = &settings;
    std::string name;
    for (std::string_view rest = path; !rest.empty();) {
      const auto slash = rest.find('/');
      name = std::string(rest.substr(0, slash));
      at = &(*at)[name];
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return answer(200, Json{{name, *at}});
  }
  if ((all && method != http::verb::patch && method != http::verb::put) || (!all && method != http::verb::put))
    return problem(405, "method not allowed");
  auto j = parseBody();
  if (!j) return problem(400, j.error().message());
  Json changes;
  if (all) {
    changes = std::move(*j);
  } else {
    if (!j->is_object() || !j->contains("value")) return problem(400, "expected {\"value\": ...}");
    // {"a": {"b": value}} from "a/b".
    changes = (*j)["value"];
    std::string_view rest = path;
    std::vector<std::string> keys;
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      keys.emplace_back(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) changes = Json{{*it, std::move(changes)}};
  }
  std::lock_guard lock(shared.changeMutex);
  auto next = withSettings(shared.snapshot()->config, changes);
  if (!next) return problem(next.error().status, next.error().message);
  return commit(shared, std::move(*next));
}

}  // namespace zelko::proxy::detail
