#include "host/identity.h"

#include "common/paths.h"
#include "common/text.h"
#include "controller/gateway_json.h"
#include "controller/session.h"
#include "controller/trusted_gateway.h"
#include "host/digest.h"
#include "net/json_body.h"

namespace zelko::host {
namespace {

constexpr fs::perms dirMode = fs::perms::owner_all;
constexpr fs::perms fileMode = fs::perms::owner_read | fs::perms::owner_write;
// The identifier is 33 bytes; anything far larger is not one of ours.
constexpr std::size_t machineIDFileCap = 4096;

bool keptInSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptInSegment(c)) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

Result<fs::path> hostStatePath(std::string_view fileName, const Env& env) {
  auto dir = controller::clientConfigDir(env);
  if (!dir) return fail("resolve client configuration directory", dir.error());
  return *dir / "host" / fs::path(std::string(fileName));
}

Result<std::string> persistentHostMachineID(const Env& env) {
  auto path = hostStatePath("machine-id", env);
  if (!path) return std::unexpected(path.error());
  // Whatever cannot be read as a small regular file (missing, a FIFO, a folder, too
  // large) is not an identifier of ours and is replaced by a new one.
  if (auto stored = readFile(*path, machineIDFileCap)) {
    auto trimmed = trimSpace(*stored);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto random = randomBytes(16);
  if (!random) return fail("generate host identity", random.error());
  const std::string id = hexLower(*random);
  if (auto st = createDirs(path->parent_path(), dirMode); !st) return std::unexpected(st.error());
  if (auto st = atomicReplace(*path, id + "\n", fileMode, ".machine-id-"); !st) {
    return fail("persist host identity", st.error());
  }
  return id;
}

Status fromJSON(const nlohmann::json& value, ControllerOwnerKeys& out) {
  if (auto st = net::expectObject(value, "the Controller identity"); !st) return st;
  for (auto [key, field] : {std::pair{"wallet_address", &out.wallet_address}, std::pair{"address", &out.address},
                            std::pair{"user_id", &out.user_id}, std::pair{"id", &out.id}}) {
    if (auto st = net::readString(value, key, *field); !st) return st;
  }
  return {};
}

Result<std::string> hostOwnerOf(const ControllerOwnerKeys& me) {
  for (const std::string* value : {&me.wallet_address, &me.address, &me.user_id, &me.id}) {
    if (auto trimmed = trimSpace(*value); !trimmed.empty()) return std::string(trimmed);
  }
  return fail("Controller identity has no stable owner address");
}

HostDVEIdentity hostIdentityFor(std::string_view owner, std::string_view machineID) {
  const auto digest = sha256(std::string(owner) + std::string(machineID));
  HostDVEIdentity identity;
  identity.NodeID = "dve-" + hexLower(std::span(digest).first(8));
  identity.DVEURI = "zelko://dve/" + escapePathSegment(owner) + "/host";
  identity.WalletAddress = std::string(owner);
  identity.MachineID = std::string(machineID);
  return identity;
}

Result<HostDVEIdentity> deriveHostDVEIdentity(const Context& ctx, std::string_view gateway, std::string_view token,
                                              net::HttpClient& client, const Env& env) {
  auto base = controller::trustedGatewayURL(gateway);
  if (!base) return std::unexpected(base.error());
  ControllerOwnerKeys me;
  if (auto st = controller::authenticatedControllerJSON(ctx, client, *base + "/api/auth/me", token, me); !st) {
    return fail("resolve Controller identity for host DVE", st.error());
  }
  auto owner = hostOwnerOf(me);
  if (!owner) return std::unexpected(owner.error());
  auto machineID = persistentHostMachineID(env);
  if (!machineID) return std::unexpected(machineID.error());
  return hostIdentityFor(*owner, *machineID);
}

}  // namespace zelko::host
