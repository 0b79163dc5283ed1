#include "proxy/bcrypt.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <string>

#include <openssl/crypto.h>

namespace zelko::proxy {
namespace {

bool hasBcryptPrefix(std::string_view hash) {
  return hash.size() == 60 && (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

}  // namespace

Result<std::string> bcryptHash(std::string_view secret, int cost) {
  if (cost < 4 || cost > 31) return fail("bcrypt cost must be from 4 to 31");
  if (secret.find('\0') != std::string_view::npos) return fail("bcrypt: the secret holds a NUL byte");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random buffer makes libxcrypt draw the salt from the operating system.
  if (!crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting)) {
    return std::unexpected(errnoError("bcrypt salt", errno));
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const std::string phrase(secret);
  const char* out = crypt_rn(phrase.c_str(), setting, data.get(), sizeof *data);
  if (!out || out[0] == '*') return std::unexpected(errnoError("bcrypt hash", errno ? errno : EINVAL));
  std::string hash(out);
  OPENSSL_cleanse(data.get(), sizeof *data);
  return hash;
}

bool bcryptVerify(std::string_view secret, std::string_view hash) {
  if (!hasBcryptPrefix(hash) || secret.find('\0') != std::string_view::npos) return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const std::string phrase(secret);
  const std::string setting(hash);
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof *data);
  bool match = out && std::strlen(out) == hash.size() && CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof *data);
  return match;
}

}  // namespace zelko::proxy
