#include "host/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zelko::host {

namespace {

// EVP_sha256() looks the algorithm up in the provider store on every use, and a new
// digest context is allocated per call: together several times the hashing of a
// response-sized text. The algorithm is fetched once and each thread keeps a context.
const EVP_MD* sha256Algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) {}
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  EVP_MD_CTX* ctx;
};

}  // namespace

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(32);
  unsigned int len = 0;
  thread_local DigestContext context;
  if (const EVP_MD* md = sha256Algorithm(); md && context.ctx && EVP_DigestInit_ex2(context.ctx, md, nullptr) == 1 &&
                                            EVP_DigestUpdate(context.ctx, data.data(), data.size()) == 1 &&
                                            EVP_DigestFinal_ex(context.ctx, out.data(), &len) == 1) {
    return out;
  }
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::vector<std::uint8_t> sha256(std::string_view data) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::string hexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  char* o = out.data();
  for (std::uint8_t b : bytes) {
    *o++ = digits[b >> 4];
    *o++ = digits[b & 0xF];
  }
  return out;
}

std::string payloadDigest(std::span<const std::uint8_t> data) { return "sha256:" + hexLower(sha256(data)); }

Result<std::vector<std::uint8_t>> randomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    char reason[256] = "the random source failed";
    if (unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, reason, sizeof reason);
    return fail(reason);
  }
  return out;
}

}  // namespace zelko::host
