#pragma once
// Whether to trust the host key that a server presents: silently when known_hosts
// lists it, never when the file records the host under other keys, and otherwise only
// after the operator types "yes" at the first-use prompt.
#include <string>
#include <string_view>

#include "cloud/known_hosts.h"
#include "common/console.h"
#include "common/error.h"

namespace zelko::cloud {

struct HostKeyTrust {
  // The known_hosts file; empty when there is none to consult or record into.
  std::string knownHostsPath;
  Console* out = nullptr;
  // Where the answer to the prompt is read from.
  int stdinFd = 0;
};

// One line of input with surrounding white space removed; a read error or the end of
// input gives what was read so far.
std::string readTrimmedLine(int fd);

// Accepts (empty result) or rejects the key presented for the dialed "host:port".
Status checkHostKey(const HostKeyTrust& trust, std::string_view dialed, const HostKey& key);

}  // namespace zelko::cloud
