#include "host/response_key.h"

#include <openssl/evp.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <time.h>
#endif

#include <memory>
#include <mutex>
#include <optional>

#include "common/paths.h"
#include "common/text.h"
#include "host/base64.h"
#include "host/digest.h"
#include "host/identity.h"

namespace zelko::host {
namespace {

constexpr fs::perms dirMode = fs::perms::owner_all;
constexpr fs::perms fileMode = fs::perms::owner_read | fs::perms::owner_write;
// The key file holds 89 bytes; a larger file is not a key of ours.
constexpr std::size_t keyFileCap = 4096;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A context ready for one EVP_DigestSign with the key bytes. The key object and a
// context initialised with it are kept for the key signed with last: making the key
// object derives the public key from the seed (about as costly as the signature
// itself) and initialising a context looks the algorithm up, while copying the
// prepared context does neither. The file is still looked at for every response, so
// a replaced key takes effect at once.
std::unique_ptr<EVP_MD_CTX, MdCtxFree> signingContextFor(std::span<const std::uint8_t> privateKey) {
  static std::mutex mu;
  static std::vector<std::uint8_t> cachedBytes;
  static Pkey cachedKey;
  static std::unique_ptr<EVP_MD_CTX, MdCtxFree> prepared;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md) return nullptr;
  std::lock_guard lock(mu);
  if (!prepared || !std::equal(cachedBytes.begin(), cachedBytes.end(), privateKey.begin(), privateKey.end())) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), 32));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ready(EVP_MD_CTX_new());
    if (!key || !ready || EVP_DigestSignInit(ready.get(), nullptr, nullptr, nullptr, key.get()) != 1) return nullptr;
    cachedBytes.assign(privateKey.begin(), privateKey.end());
    cachedKey = std::move(key);
    prepared = std::move(ready);
  }
  if (EVP_MD_CTX_copy_ex(md.get(), prepared.get()) == 1) return md;
  // A library that cannot copy it gets a context initialised the usual way.
  EVP_MD_CTX_reset(md.get());
  if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, cachedKey.get()) != 1) return nullptr;
  return md;
}

Result<std::vector<std::uint8_t>> generateKey() {
  auto seed = randomBytes(32);
  if (!seed) return std::unexpected(seed.error());
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()));
  if (!key) return fail("generate host response key: the crypto library refused the seed");
  std::vector<std::uint8_t> out(*seed);
  out.resize(64);
  std::size_t len = 32;
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data() + 32, &len) != 1 || len != 32) {
    return fail("generate host response key: the public key could not be derived");
  }
  return out;
}

#ifndef _WIN32
// What tells one version of the key file from another: any write, rename, link change
// or permission change gives the path a new inode or a new change time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.size == b.size &&
           same(a.modified, b.modified) && same(a.changed, b.changed);
  }
};

std::optional<FileStamp> stampOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim, st.st_ctim};
}

// File times come from a clock that lags the real one by up to a tick and are cut to
// the file system's granularity (a second on some, two on FAT). A change made after a
// moment T therefore carries a change time later than T minus this margin, so a file
// whose change time is older than that cannot have changed since T without its stamp
// showing it. Younger files are read every time.
constexpr auto settledAfter = std::chrono::seconds(3);

bool settledBefore(const FileStamp& stamp, const timespec& moment) {
  const auto changed = std::chrono::seconds(stamp.changed.tv_sec) + std::chrono::nanoseconds(stamp.changed.tv_nsec);
  const auto at = std::chrono::seconds(moment.tv_sec) + std::chrono::nanoseconds(moment.tv_nsec);
  return changed + settledAfter < at;
}

// The key as last read, with the stamp of the file it came from. A response only needs
// a stat of the file to know the key is still the stored one; a replaced or touched
// file is read again at once.
struct KeyCache {
  std::mutex mu;
  fs::path path;
  FileStamp stamp;
  std::vector<std::uint8_t> key;
};

KeyCache& keyCache() {
  static KeyCache cache;
  return cache;
}

std::optional<std::vector<std::uint8_t>> cachedKey(const fs::path& path) {
  auto stamp = stampOf(path);
  if (!stamp) return std::nullopt;
  auto& cache = keyCache();
  std::lock_guard lock(cache.mu);
  if (cache.key.empty() || cache.path != path || !(cache.stamp == *stamp)) return std::nullopt;
  return cache.key;
}

// Remembers a key read after the moment `before` when the file was settled and did not
// change while it was read (the same stamp before and after).
void rememberKey(const fs::path& path, const std::optional<FileStamp>& stampBefore, const timespec& before,
                 const std::vector<std::uint8_t>& key) {
  if (!stampBefore || !settledBefore(*stampBefore, before)) return;
  auto stampAfter = stampOf(path);
  if (!stampAfter || !(*stampAfter == *stampBefore)) return;
  auto& cache = keyCache();
  std::lock_guard lock(cache.mu);
  cache.path = path;
  cache.stamp = *stampAfter;
  cache.key = key;
}
#endif

}  // namespace

std::string hostChainID(const Env& env) {
  // The trimmed view must point into a string that outlives it.
  const std::string raw = env.get("ZELKO_CHAIN_ID");
  const std::string_view value = trimSpace(raw);
  return value.empty() ? std::string("zelko-1") : std::string(value);
}

Result<std::vector<std::uint8_t>> loadHostResponseKey(const Env& env) {
  auto path = hostStatePath("response-ed25519.key", env);
  if (!path) return std::unexpected(path.error());
#ifndef _WIN32
  if (auto key = cachedKey(*path)) return std::move(*key);
  timespec before{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  const auto stampBefore = stampOf(*path);
#endif
  auto stored = readFile(*path, keyFileCap);
  if (stored) {
    auto decoded = base64Decode(trimSpace(*stored));
    if (!decoded || decoded->size() != 64) return fail("stored host response key is invalid");
#ifndef _WIN32
    rememberKey(*path, stampBefore, before, *decoded);
#endif
    return *decoded;
  }
  // Only a missing file makes a new key. One that exists but cannot be read now (no
  // descriptor left, no permission, a FIFO, far too large) is kept: replacing it would
  // change the host's signing key behind the Controller's back.
  if (!stored.error().is(ErrorKind::notFound)) return fail("read host response key", stored.error());
  auto key = generateKey();
  if (!key) return std::unexpected(key.error());
  if (auto st = createDirs(path->parent_path(), dirMode); !st) return std::unexpected(st.error());
  if (auto st = atomicReplace(*path, base64Encode(*key) + "\n", fileMode, ".response-ed25519-"); !st) {
    return std::unexpected(st.error());
  }
  return key;
}

std::vector<std::uint8_t> ed25519Sign(std::span<const std::uint8_t> privateKey, std::span<const std::uint8_t> message) {
  if (privateKey.size() != 64) return {};
  auto md = signingContextFor(privateKey);
  if (!md) return {};
  std::vector<std::uint8_t> signature(64);
  std::size_t len = signature.size();
  if (EVP_DigestSign(md.get(), signature.data(), &len, message.data(), message.size()) != 1 || len != 64) return {};
  return signature;
}

SignedRelayResponse signHostRelayResponse(std::span<const std::uint8_t> resultJSON,
                                          const signing::RelayEnvelope& request,
                                          std::chrono::system_clock::time_point now, const Env& env) {
  auto key = loadHostResponseKey(env);
  if (!key) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();

  signing::RelayEnvelope relay = request;
  relay.issued_at = seconds;
  relay.expires_at = seconds + 60;
  relay.payload_digest = payloadDigest(resultJSON);
  auto relayBytes = signing::MarshalRelayEnvelope(relay);
  if (!relayBytes) return {};

  signing::MessageEnvelope message;
  message.schema = std::string(signing::kMessageSchema);
  message.domain = "zelko.controller";
  message.purpose = "relay-response";
  message.chain_id = hostChainID(env);
  message.nonce = relay.request_id;
  message.issued_at = relay.issued_at;
  message.expires_at = relay.expires_at;
  message.payload = *relayBytes;
  auto messageBytes = signing::MarshalMessageEnvelope(message);
  if (!messageBytes) return {};

  auto signature = ed25519Sign(*key, *messageBytes);
  if (signature.empty()) return {};
  return SignedRelayResponse{base64Encode(*relayBytes), base64Encode(*messageBytes), base64Encode(signature),
                             base64Encode(std::span(*key).subspan(32))};
}

}  // namespace zelko::host
