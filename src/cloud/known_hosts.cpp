#include "cloud/known_hosts.h"

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <optional>

#include "cloud/ssh_key.h"
#include "common/text.h"

namespace zelko::cloud {

namespace {

std::string base64Encode(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size));
  out.resize(std::size_t(n));
  return out;
}

// Strict standard Base64 with padding; nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = std::size_t(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with("=")) {
    size -= 1;
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string hostKeyFingerprint(const HostKey& key) {
  auto blob = base64Decode(key.base64);
  if (!blob) return "";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob->data()), blob->size(), digest);
  std::string encoded = base64Encode(digest, sizeof digest);
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return "SHA256:" + encoded;
}

std::string knownHostsPath(const Env& env, OsFamily os) {
  auto home = homeDir(env, os);
  if (!home || home->empty()) return "";
  return home->generic_string() + "/.ssh/known_hosts";
}

std::string knownHostPattern(std::string_view dialed) {
  const auto colon = dialed.rfind(':');
  if (colon == std::string_view::npos) return std::string(dialed);
  std::string_view host = dialed.substr(0, colon);
  const std::string_view port = dialed.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (port == "22") return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

Status appendKnownHost(const std::string& path, std::string_view dialed, const HostKey& key) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = createDirs(path.substr(0, slash), fs::perms(0700)); !made) return made;
  }
  return appendLine(path, fmt::format("{} {} {}\n", knownHostPattern(dialed), key.type, key.base64),
                    fs::perms(0600));
}

Result<KnownHostLookup> lookupKnownHost(const std::string& path, std::string_view dialed, const HostKey& key) {
  auto text = readFile(path);
  if (!text) return std::unexpected(text.error());
  const std::string pattern = knownHostPattern(dialed);
  KnownHostLookup result;
  int number = 0;
  for (const auto& raw : splitLines(*text)) {
    ++number;
    const std::string line(trimSpace(raw));
    if (line.empty() || line.front() == '#') continue;
    ssh_knownhosts_entry* entry = nullptr;
    const int rc = ssh_known_hosts_parse_line(pattern.c_str(), line.c_str(), &entry);
    std::unique_ptr<ssh_knownhosts_entry, void (*)(ssh_knownhosts_entry*)> owned(
        entry, [](ssh_knownhosts_entry* e) { ssh_knownhosts_entry_free(e); });
    if (rc != SSH_OK || entry == nullptr || entry->publickey == nullptr) continue;
    auto recorded = hostKeyOf(entry->publickey);
    if (!recorded) continue;
    if (*recorded == key) {
      result.match = KnownHostLookup::Match::known;
      result.wanted.clear();
      return result;
    }
    result.match = KnownHostLookup::Match::mismatch;
    result.wanted.push_back(KnownKey{std::move(*recorded), number});
  }
  return result;
}

}  // namespace zelko::cloud
