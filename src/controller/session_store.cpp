#include <nlohmann/json.hpp>

#include "common/paths.h"
#include "common/text.h"
#include "controller/session.h"
#include "controller/trusted_gateway.h"
#include "net/json_body.h"

namespace zelko::controller {
namespace {

constexpr fs::perms dirMode = fs::perms::owner_all;
constexpr fs::perms fileMode = fs::perms::owner_read | fs::perms::owner_write;

}  // namespace

Result<fs::path> clientConfigDir(const Env& env) {
  auto base = userConfigDir(env);
  if (!base) return std::unexpected(base.error());
  return *base / "zelko-client";
}

Result<fs::path> controllerSessionPath(const Env& env) {
  auto dir = clientConfigDir(env);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "controller-session.json";
}

Result<ControllerSession> loadControllerSession(const Env& env) {
  auto path = controllerSessionPath(env);
  if (!path) return fail("resolve client configuration directory", path.error());
  auto data = readFile(*path, kSmallFileCap);
  if (!data) {
    if (data.error().kind() == ErrorKind::notFound) {
      return fail("no Controller session; scan the QR code in ZELKO Client", ErrorKind::notFound);
    }
    return fail("read Controller session", data.error());
  }
  auto doc = net::decodeJSONDocument(*data);
  ControllerSession session;
  Status decoded = doc ? net::expectObject(*doc, "the Controller session") : std::unexpected(doc.error());
  if (decoded) decoded = net::readString(*doc, "gateway", session.gateway);
  if (decoded) decoded = net::readString(*doc, "token", session.token);
  if (!decoded) return fail("decode Controller session", decoded.error());
  if (!trustedGatewayURL(session.gateway) || trimSpace(session.token).empty()) {
    return fail("stored Controller session is invalid; scan a new QR code");
  }
  return session;
}

Status saveControllerSession(std::string_view gateway, std::string_view token, const Env& env) {
  if (auto trusted = trustedGatewayURL(gateway); !trusted) return std::unexpected(trusted.error());
  if (trimSpace(token).empty()) return fail("Controller session token is empty");
  auto path = controllerSessionPath(env);
  if (!path) return fail("resolve client configuration directory", path.error());
  if (auto st = createDirs(path->parent_path(), dirMode); !st) {
    return fail("create client configuration directory", st.error());
  }
  nlohmann::ordered_json record;
  record["gateway"] = std::string(gateway);
  record["token"] = std::string(token);
  const auto data = record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  auto temp = writeTemporaryFile(path->parent_path(), ".controller-session-", data, fileMode);
  if (!temp) return std::unexpected(temp.error());
  if (auto renamed = renameReplacing(*temp, *path); !renamed) return fail("save Controller session", renamed.error());
  return {};
}

}  // namespace zelko::controller
