#pragma once
// Hashing and randomness from the operating system's crypto library.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zelko::host {

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> sha256(std::string_view data);
std::string hexLower(std::span<const std::uint8_t> bytes);
// "sha256:" and the 64 lowercase hexadecimal digits of the SHA-256 of data.
std::string payloadDigest(std::span<const std::uint8_t> data);
// count bytes from the cryptographic random source.
Result<std::vector<std::uint8_t>> randomBytes(std::size_t count);

}  // namespace zelko::host
