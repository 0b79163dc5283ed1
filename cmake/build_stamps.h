#pragma once
// What this build is: filled in at build time (see cmake/BuildStamps.cmake), so that a
// rebuild after a change carries its own time and revision.
namespace zelko::stamps {
extern const char* const version;
extern const char* const buildTime;
extern const char* const revision;
extern const char* const toolchain;
extern const char* const toolchainVersion;
extern const char* const os;
extern const char* const arch;
}  // namespace zelko::stamps
