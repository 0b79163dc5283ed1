#pragma once
// A member of outside JSON with a fallback when it is missing or of another type.
// nlohmann's value() throws on a type mismatch, and outside input must never throw.
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/bounded_json.h"

namespace zelko::proxy {

// Outside JSON (an upstream's answer or event) as a document, or a discarded value when it
// is not JSON or nests deeper than kMaxJsonDepth.
inline nlohmann::ordered_json parseOutsideJson(std::string_view text) {
  auto doc = parseBoundedJson<nlohmann::ordered_json>(text);
  return doc ? std::move(*doc) : nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
}

template <typename T>
T jsonGet(const nlohmann::ordered_json& j, const char* key, T fallback) {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->template get<std::string>() : fallback;
  } else if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->template get<bool>() : fallback;
  } else {
    return it->type() == fallback.type() ? *it : fallback;
  }
}

}  // namespace zelko::proxy
