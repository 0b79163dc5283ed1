#pragma once
// The host's Ed25519 response key and the signing of relay responses.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "signing/signing.h"

namespace zelko::host {

// The chain that relays must name: ZELKO_CHAIN_ID trimmed, or "zelko-1" when that is
// empty or unset. Read anew on every call.
std::string hostChainID(const Env& env = systemEnv());

// The 64-byte private key (seed then public key) from "response-ed25519.key" in the
// host state folder, created when the file is missing. A file that exists but cannot
// be read (not a regular file, over 4 KiB, no permission) is kept and is the error.
// Every call looks at the file: while it keeps its inode, size and times (and was
// last changed over three seconds before it was read) a stat stands in for reading it
// again, so a replaced or rewritten key takes effect on the next call.
Result<std::vector<std::uint8_t>> loadHostResponseKey(const Env& env = systemEnv());

// The four signed members of a response, base64; all empty when signing is impossible.
struct SignedRelayResponse {
  std::string envelope;
  std::string messageEnvelope;
  std::string signature;
  std::string publicKey;
};

// Wraps the result in a response relay envelope (a copy of the request's with new
// times and the result's digest) inside a message envelope, and signs the message
// envelope bytes with the host key.
SignedRelayResponse signHostRelayResponse(std::span<const std::uint8_t> resultJSON,
                                          const signing::RelayEnvelope& request,
                                          std::chrono::system_clock::time_point now, const Env& env = systemEnv());

// The Ed25519 signature of message by a 64-byte private key; empty on failure.
std::vector<std::uint8_t> ed25519Sign(std::span<const std::uint8_t> privateKey, std::span<const std::uint8_t> message);

}  // namespace zelko::host
