#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/paths.h"
#include "common/text.h"
#include "controller/session.h"
#include "controller/trusted_gateway.h"
#include "net/json_body.h"

namespace zelko::controller {
namespace {

constexpr fs::perms dirMode = fs::perms::owner_all;
constexpr mode_t fileMode = 0600;

Status writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    auto n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errnoError("write " + path.string(), errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes data to a new ".controller-session-*" file in dir with mode 0600 and returns
// its path. On failure nothing is left behind.
Result<fs::path> writeTemporary(const fs::path& dir, std::string_view data) {
  std::string pattern = (dir / ".controller-session-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(errnoError("create temporary file in " + dir.string(), errno));
  const fs::path temp = pattern;
  auto abandon = [&](Error e) -> Result<fs::path> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  if (::fchmod(fd, fileMode) != 0) return abandon(errnoError("chmod " + temp.string(), errno));
  if (auto st = writeAll(fd, data, temp); !st) return abandon(st.error());
  // Synced before the rename so that a crash cannot leave an empty session behind.
  if (::fsync(fd) != 0) return abandon(errnoError("sync " + temp.string(), errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errnoError("close " + temp.string(), errno));
  return temp;
}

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
  auto data = readFile(*path);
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

  auto temp = writeTemporary(path->parent_path(), data);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), path->c_str()) != 0) {
    auto err = errnoError("rename " + temp->string() + " " + path->string(), errno);
    ::unlink(temp->c_str());
    return fail("save Controller session", err);
  }
  return {};
}

}  // namespace zelko::controller
