// The install directory, the admin key, the install marker and the names the cleanup
// looks for.
#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"
#include "controller/session.h"
#include "cpamp/cpamp.h"
#include "internal.h"

#ifndef _WIN32
#include <unistd.h>
#endif

// The build sets both; a compile outside the build (the Windows check) gets no address.
#ifndef ZELKO_CPAMP_INSTALLER_URL
#define ZELKO_CPAMP_INSTALLER_URL ""
#endif
#ifndef ZELKO_CPAMP_INSTALLER_SHA256
#define ZELKO_CPAMP_INSTALLER_SHA256 ""
#endif

namespace zelko::cpamp {
namespace {

constexpr fs::perms dirMode = fs::perms::owner_all;
constexpr fs::perms secretFileMode = fs::perms::owner_read | fs::perms::owner_write;

}  // namespace

InstallerSource builtInInstallerSource() {
  return InstallerSource{ZELKO_CPAMP_INSTALLER_URL, ZELKO_CPAMP_INSTALLER_SHA256};
}

InstallerSource installerSource(const Env& env) {
  const std::string url = env.get("ZELKO_CPAMP_INSTALLER_URL");
  // The digest goes with the address it was taken for: a given address never inherits
  // the build's digest.
  if (!url.empty()) return InstallerSource{url, env.get("ZELKO_CPAMP_INSTALLER_SHA256")};
  return builtInInstallerSource();
}

Result<fs::path> cpampInstallDir(const Env& env) {
  auto base = controller::clientConfigDir(env);
  if (!base) return fail("resolve client configuration directory", base.error());
  fs::path dir = *base / "cpamp";
  if (auto st = createDirs(dir, dirMode); !st) return fail("create CPAMP install directory", st.error());
  return dir;
}

Result<std::string> ensureCPAMPAdminKey(const fs::path& installDir, const AlnumSource& randomAlnum) {
  const fs::path secrets = installDir / "secrets";
  const fs::path path = secrets / "cpamp-admin-key";
  auto stored = readFile(path, kSmallFileCap);
  if (stored) return *stored;
  if (!stored.error().is(ErrorKind::notFound)) return fail("read CPAMP admin key", stored.error());
  if (auto st = createDirs(secrets, dirMode); !st) return fail("create CPAMP secrets directory", st.error());
  if (!randomAlnum) return fail("generate random key material: no random source");
  auto random = randomAlnum(32);
  if (!random) return std::unexpected(random.error());
  std::string key = "cpamp_" + *random;
  if (auto st = writeFile(path, key, secretFileMode); !st) return fail("write CPAMP admin key", st.error());
  return key;
}

bool cpampInstalled(const fs::path& installDir) {
  std::error_code ec;
  // symlink_status: a dangling link still counts as the marker being there.
  return fs::symlink_status(installDir / ".zelko-installed", ec).type() != fs::file_type::not_found && !ec;
}

std::string quoteRegexMeta(std::string_view text) {
  constexpr std::string_view special = "\\.+*?()|[]{}^$";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string detail::dirText(const fs::path& dir) {
  std::string text = dir.string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == fs::path::preferred_separator)) text.pop_back();
  return text;
}

std::string cpampProcessPattern(const fs::path& installDir) {
  return fmt::format("^{}/runtime/.*/cpa-manager-plus( |$)", quoteRegexMeta(detail::dirText(installDir)));
}

std::optional<int> parsePidFile(std::string_view content) {
  const auto text = trimSpace(content);
  if (text.empty()) return std::nullopt;
  int pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::string rfc3339Local(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  long offset = 0;
#ifdef _WIN32
  localtime_s(&local, &t);
  std::tm utc{};
  gmtime_s(&utc, &t);
  offset = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
#else
  localtime_r(&t, &local);
  offset = local.tm_gmtoff;
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  if (offset == 0) return std::string(stamp) + "Z";
  const char sign = offset < 0 ? '-' : '+';
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{}{:02}:{:02}", stamp, sign, minutes / 60, minutes % 60);
}

std::optional<fs::path> findInstalledTool(const fs::path& installDir) {
  const fs::path runtime = fs::path(detail::dirText(installDir)) / "runtime";
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(runtime, ec))) return std::nullopt;
  std::optional<fs::path> best;
  // A few levels are plenty for any layout an installer picks; links to folders are not
  // followed, so a loop of links cannot keep the walk going.
  fs::recursive_directory_iterator it(runtime, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it.depth() > 4) {
      it.disable_recursion_pending();
      continue;
    }
    const auto& entry = *it;
    if (it.depth() == 0 || entry.path().filename() != "cpa-manager-plus") continue;
    std::error_code sec;
    if (!entry.is_regular_file(sec)) continue;
#ifndef _WIN32
    if (::access(entry.path().c_str(), X_OK) != 0) continue;
#endif
    // The same choice on every run: the first in path order.
    if (!best || entry.path() < *best) best = entry.path();
  }
  return best;
}

}  // namespace zelko::cpamp
