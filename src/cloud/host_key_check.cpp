#include "cloud/host_key_check.h"

#include <fmt/format.h>

#include "common/prompt.h"
#include "common/text.h"

namespace zelko::cloud {

std::string readTrimmedLine(int fd) {
  auto line = readLine(fd);
  return std::string(trimSpace(line.text));
}

Status checkHostKey(const HostKeyTrust& trust, std::string_view dialed, const HostKey& key) {
  const std::string& path = trust.knownHostsPath;
  if (!path.empty()) {
    // A file that cannot be read is treated like an empty one: the operator decides.
    if (auto found = lookupKnownHost(path, dialed, key)) {
      if (found->match == KnownHostLookup::Match::known) return {};
      if (found->match == KnownHostLookup::Match::mismatch) {
        const auto& first = found->wanted.front();
        const Error cause(fmt::format("host key mismatch: {}:{} records a different {} key for {}", path,
                                      first.line, first.key.type, knownHostPattern(dialed)));
        return fail(fmt::format("REMOTE HOST IDENTIFICATION HAS CHANGED for {} — refusing to connect "
                                "(possible man-in-the-middle, or the host was reimaged)",
                                dialed),
                    cause);
      }
    }
  }

  Console& out = *trust.out;
  out.writeOut("\n");
  out.warnLine(fmt::format("The authenticity of host '{}' can't be established.", dialed));
  out.writeOut(fmt::format("  {} key fingerprint is {}\n", key.type, hostKeyFingerprint(key)));
  out.writeOut("  Are you sure you want to continue connecting (yes/no)? ");
  if (toLower(readTrimmedLine(trust.stdinFd)) != "yes") {
    return fail("host key verification refused by operator");
  }
  if (!path.empty()) {
    if (auto recorded = appendKnownHost(path, dialed, key); !recorded) {
      out.warnLine(fmt::format("Could not record host key in {}: {}", path, recorded.error().message()));
    }
  }
  return {};
}

}  // namespace zelko::cloud
