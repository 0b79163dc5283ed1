#pragma once
// The host's stable identity: the Controller account's owner address and a random
// identifier of this installation, kept in the host state folder.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "net/http_client.h"

namespace zelko::host {

namespace fs = std::filesystem;

struct HostDVEIdentity {
  std::string NodeID;         // "dve-" + 16 lowercase hex digits
  std::string DVEURI;         // "zelko://dve/<escaped owner>/host"
  std::string WalletAddress;  // the owner
  std::string MachineID;      // this installation's identifier
};

// A URL path segment: letters, digits and - _ . ~ $ & + : = @ stay, every other byte
// becomes %XX (upper-case hex).
std::string escapePathSegment(std::string_view text);

// A file in the folder "host" of the client configuration directory.
Result<fs::path> hostStatePath(std::string_view fileName, const Env& env = systemEnv());

// The identifier in "machine-id", created (16 random bytes as hex) on first use or
// when the file holds nothing but white space.
Result<std::string> persistentHostMachineID(const Env& env = systemEnv());

// The owner members of the answer of GET /api/auth/me.
struct ControllerOwnerKeys {
  std::string wallet_address, address, user_id, id;
};
Status fromJSON(const nlohmann::json& value, ControllerOwnerKeys& out);

// The first of "wallet_address", "address", "user_id" and "id" that is not blank,
// trimmed; "Controller identity has no stable owner address" when all are.
Result<std::string> hostOwnerOf(const ControllerOwnerKeys& me);

// The identity for an owner on this installation.
HostDVEIdentity hostIdentityFor(std::string_view owner, std::string_view machineID);

// Asks the gateway who the account is and builds the identity. The caller bounds the
// look-up through ctx.
Result<HostDVEIdentity> deriveHostDVEIdentity(const Context& ctx, std::string_view gateway, std::string_view token,
                                              net::HttpClient& client, const Env& env = systemEnv());

}  // namespace zelko::host
