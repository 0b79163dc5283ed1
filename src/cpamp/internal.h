#pragma once
// Helpers shared by the library's files; not part of its interface.
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/process.h"
#include "cpamp/cpamp.h"

namespace zelko::cpamp::detail {

// The directory as text without a trailing separator, so that "<dir>/runtime" is how the
// tool's command line starts.
std::string dirText(const fs::path& dir);

inline ProcessRunner& runnerOf(const CPAMPSeams& seams) {
  return seams.runner ? *seams.runner : systemProcessRunner();
}
inline Clock& clockOf(const CPAMPSeams& seams) { return seams.clock ? *seams.clock : systemClock(); }
inline net::HttpClient& httpOf(const CPAMPSeams& seams) {
  return seams.http ? *seams.http : net::defaultHttpClient();
}

// True once the child has ended; it is left for its Process to reap.
bool childExited(int pid);

}  // namespace zelko::cpamp::detail
