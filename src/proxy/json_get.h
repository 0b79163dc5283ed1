#pragma once
// A member of outside JSON with a fallback when it is missing or of another type.
// nlohmann's value() throws on a type mismatch, and outside input must never throw.
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace zelko::proxy {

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
