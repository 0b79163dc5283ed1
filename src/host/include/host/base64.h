#pragma once
// Standard base64 (RFC 4648 alphabet with "=" padding), as the relay frames carry it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelko::host {

std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view bytes);
// Strict decoding: padding required, no characters outside the alphabet except line
// breaks, which are skipped. nullopt on malformed input.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace zelko::host
