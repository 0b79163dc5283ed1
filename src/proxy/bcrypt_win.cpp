// bcrypt on Windows, whose C library has none: the hashes libxcrypt gives elsewhere,
// computed by eksblowfish.cpp, with the salt from the system's random source.
#include "proxy/bcrypt.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <string>

#include "eksblowfish.h"

namespace zelko::proxy {
namespace {

bool hasBcryptPrefix(std::string_view hash) {
  return hash.size() == 60 && (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

}  // namespace

Result<std::string> bcryptHash(std::string_view secret, int cost) {
  if (cost < 4 || cost > 31) return fail("bcrypt cost must be from 4 to 31");
  if (secret.find('\0') != std::string_view::npos) return fail("bcrypt: the secret holds a NUL byte");
  std::array<std::uint8_t, 16> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return fail("bcrypt salt: no random bytes");
  auto hash = eksblowfishCrypt(secret, eksblowfishSetting("$2a$", cost, salt));
  if (!hash) return fail("bcrypt hash failed");
  return *hash;
}

bool bcryptVerify(std::string_view secret, std::string_view hash) {
  if (!hasBcryptPrefix(hash)) return false;
  auto out = eksblowfishCrypt(secret, hash);
  return out && out->size() == hash.size() && CRYPTO_memcmp(out->data(), hash.data(), hash.size()) == 0;
}

}  // namespace zelko::proxy
