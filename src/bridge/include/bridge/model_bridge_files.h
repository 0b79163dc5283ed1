#pragma once
// What the model bridge keeps on disk and the port it takes: its folder in the client
// configuration directory, the management key made once and kept, and a free loopback
// port for each start.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "common/env.h"
#include "common/error.h"

namespace zelko::bridge {

namespace fs = std::filesystem;

// Fills the bytes from a cryptographic source.
using RandomSource = std::function<Status(std::span<unsigned char>)>;
// The operating system's cryptographic random source.
Status osRandomBytes(std::span<unsigned char> out);

// length characters from A-Z, a-z and 0-9, each equally likely: bytes of 248 and above
// are thrown away. A failing source gives "generate random key material: ...".
Result<std::string> randomAlnum(std::size_t length, const RandomSource& source = osRandomBytes);

// zelko-client/model-bridge in the user configuration directory, created (0700).
Result<fs::path> modelBridgeConfigDir(const Env& env = systemEnv());

// The content of dir/cpa-management-key, exactly as stored (a hand-added line end is
// part of the key). When the file does not exist, "cpa_" and 32 random letters and
// digits are written to it (0600, no line end) and given back.
Result<std::string> ensureCPAManagementKey(const fs::path& dir, const RandomSource& source = osRandomBytes);

// A TCP port on 127.0.0.1 that was free a moment ago: the system's choice for port 0.
Result<std::uint16_t> reserveLoopbackPort();
// Whether 127.0.0.1:<port> can be listened on now.
bool loopbackPortFree(std::uint16_t port);

}  // namespace zelko::bridge
