#pragma once
// bcrypt hashes of the management key (libxcrypt).
#include <string>
#include <string_view>

#include "common/error.h"

namespace zelko::proxy {

// A "$2a$" hash of the secret with a fresh salt from the system's random source. cost is
// bcrypt's log2 rounds (4..31). A secret holding a NUL byte is refused; bcrypt reads at
// most the first 72 bytes.
Result<std::string> bcryptHash(std::string_view secret, int cost);

// True when the hash is a bcrypt hash ("$2a$", "$2b$" or "$2y$") of the secret. Compares
// in constant time; a malformed hash never verifies.
bool bcryptVerify(std::string_view secret, std::string_view hash);

}  // namespace zelko::proxy
