#pragma once
// bcrypt's expensive key schedule (Eksblowfish) over OpenSSL's Blowfish block function,
// for systems whose C library has no bcrypt (Windows). It computes the same hashes as
// libxcrypt, including its "$2a$" safeguard for secrets with bytes of 0x80 and above.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelko::proxy {

// The whole 60-character hash of the secret for a setting "$2a$NN$" / "$2b$NN$" /
// "$2y$NN$" followed by 22 salt characters (a whole hash may be given as the setting).
// Empty when the setting is malformed, the cost is outside 4..31 or the secret holds a
// NUL byte.
std::optional<std::string> eksblowfishCrypt(std::string_view secret, std::string_view setting);

// The setting for a cost and 16 salt bytes: "$2b$NN$" and the salt in bcrypt's base-64.
std::string eksblowfishSetting(std::string_view prefix, int cost, const std::array<std::uint8_t, 16>& salt);

// Blowfish's initial subkeys, the fractional hexadecimal digits of pi (18 P words, then
// 4 x 256 S-box words), computed once.
const std::array<std::uint32_t, 18 + 1024>& blowfishPiWords();

}  // namespace zelko::proxy
