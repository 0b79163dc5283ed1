#include "net/json_body.h"

#include <fmt/format.h>

#include <limits>

#include "common/bounded_json.h"

namespace zelko::net {
namespace {

std::string_view kindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::null: return "null";
    default: return "number";
  }
}

Error mismatch(const nlohmann::json& v, std::string_view key, std::string_view type) {
  return Error(fmt::format("cannot decode {} into the field \"{}\" of type {}", kindName(v), key, type),
               ErrorKind::parse);
}

// The member, or nullptr when it is missing or null.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Result<nlohmann::json> decodeFirstJSONValue(std::string_view text) {
  return parseBoundedJson(text, kMaxJsonDepth, true);
}

Result<nlohmann::json> decodeJSONDocument(std::string_view text) { return parseBoundedJson(text); }

Status expectObject(const nlohmann::json& value, std::string_view record) {
  if (value.is_object() || value.is_null()) return {};
  return fail(fmt::format("cannot decode {} into {}", kindName(value), record), ErrorKind::parse);
}

Status readString(const nlohmann::json& object, std::string_view key, std::string& out) {
  const auto* v = member(object, key);
  if (!v) return {};
  if (!v->is_string()) return std::unexpected(mismatch(*v, key, "string"));
  out = v->get<std::string>();
  return {};
}

Status readInt(const nlohmann::json& object, std::string_view key, std::int64_t& out) {
  const auto* v = member(object, key);
  if (!v) return {};
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<std::int64_t>();
    return {};
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(u);
      return {};
    }
  }
  return std::unexpected(mismatch(*v, key, "integer"));
}

Status readBool(const nlohmann::json& object, std::string_view key, bool& out) {
  const auto* v = member(object, key);
  if (!v) return {};
  if (!v->is_boolean()) return std::unexpected(mismatch(*v, key, "bool"));
  out = v->get<bool>();
  return {};
}

}  // namespace zelko::net
