// The user's known_hosts file as the host-key check reads it: any bytes, looked up for
// a host and key chosen by the input's first bytes. No crash; a lookup that fails
// only fails for the file; a mismatch always names the lines it found.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cloud/known_hosts.h"

namespace {

const std::string& scratchFile() {
  static const std::string path = [] {
    char pattern[] = "/tmp/fuzz-known-hosts-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelko::cloud;
  static const char* const dialed[] = {"example.org:22", "example.org:2222", "[::1]:22", "10.0.0.1:22"};
  static const HostKey keys[] = {
      {"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"},
      {"ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQABAAABAQ=="},
  };
  const std::uint8_t choice = size > 0 ? data[0] : 0;
  const std::string text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  {
    std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  const HostKey& key = keys[choice % 2];
  auto found = lookupKnownHost(scratchFile(), dialed[(choice / 2) % 4], key);
  if (!found) std::abort();  // the file is ours, regular and small: it always reads
  const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  switch (found->match) {
    case KnownHostLookup::Match::known:
    case KnownHostLookup::Match::unlisted:
      if (!found->wanted.empty()) std::abort();
      break;
    case KnownHostLookup::Match::mismatch:
      if (found->wanted.empty()) std::abort();
      for (const auto& w : found->wanted) {
        if (w.line < 1 || w.line > lines || w.key == key) std::abort();
      }
      break;
  }
  (void)hostKeyFingerprint(key);
  return 0;
}
