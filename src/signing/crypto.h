#pragma once
// Shared by the address and verification code: the secp256k1 key parser and hashing.
#include <secp256k1.h>

#include <array>

#include "signing/signing.h"

namespace signing::crypto {

using Digest32 = std::array<std::uint8_t, 32>;
using Digest20 = std::array<std::uint8_t, 20>;

// The library context for parsing and verification (neither needs secrets).
const secp256k1_context* context();

// Parses a SEC 1 key (compressed, uncompressed or hybrid). The error carries the
// parser's own reason with code publicKeyFormat.
Result<secp256k1_pubkey> parsePublicKey(ByteView key);

Result<Digest32> sha256(ByteView data);
// RIPEMD-160 of SHA-256.
Result<Digest20> hash160(ByteView data);

// The address of key bytes already known to parse.
Result<std::string> addressOfKeyBytes(ByteView key, std::string_view hrp);

// Checks the signature encoding and scalars, then verifies it against the digest.
Status verifyParsed(const secp256k1_pubkey& key, ByteView signature, const Digest32& digest);

}  // namespace signing::crypto
