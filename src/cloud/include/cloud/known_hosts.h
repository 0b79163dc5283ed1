#pragma once
// The user's OpenSSH known_hosts file: where it is, what it says about a host, and
// recording a newly trusted key. The file is only ever read and appended to.
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "common/paths.h"

namespace zelko::cloud {

// A public host key as the server presents it.
struct HostKey {
  std::string type;    // algorithm name as the key reports it, such as "ssh-ed25519"
  std::string base64;  // standard padded Base64 of the key's wire encoding

  bool operator==(const HostKey&) const = default;
};

// "SHA256:" and the unpadded standard Base64 of the SHA-256 digest of the key's wire
// encoding (the OpenSSH form). Empty when base64 does not decode.
std::string hostKeyFingerprint(const HostKey& key);

// <home>/.ssh/known_hosts joined with "/" on every platform; empty when the home
// directory is unknown or empty.
std::string knownHostsPath(const Env& env = systemEnv(), OsFamily os = currentOs());

// The host pattern OpenSSH writes for a dialed "host:port" address: the bare host
// (IPv6 without brackets) for port 22, "[host]:port" for any other port.
std::string knownHostPattern(std::string_view dialed);

// Appends "<pattern> <type> <base64>\n" to the file, creating its folder (0700) and
// the file (0600) when missing.
Status appendKnownHost(const std::string& path, std::string_view dialed, const HostKey& key);

// A key that the file records for the host.
struct KnownKey {
  HostKey key;
  int line = 0;  // 1-based line number in the file
};

struct KnownHostLookup {
  enum class Match {
    known,     // the key is recorded for the host
    unlisted,  // no usable line names the host
    mismatch,  // the host is recorded, but only under other keys (in `wanted`)
  } match = Match::unlisted;
  std::vector<KnownKey> wanted;
};

// Looks the dialed address and key up in the file. Fails when the file cannot be
// read. Lines whose key cannot be parsed are skipped, as OpenSSH does.
Result<KnownHostLookup> lookupKnownHost(const std::string& path, std::string_view dialed, const HostKey& key);

}  // namespace zelko::cloud
