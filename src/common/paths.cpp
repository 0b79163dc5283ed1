#include "common/paths.h"

#include "common/windows_text.h"

namespace zelko {

fs::path pathFromUtf8(std::string_view text) {
#if defined(_WIN32)
  return fs::path(widen(text));
#else
  return fs::path(std::string(text));
#endif
}

OsFamily currentOs() {
#if defined(_WIN32)
  return OsFamily::windows;
#elif defined(__APPLE__)
  return OsFamily::macos;
#else
  return OsFamily::linux;
#endif
}

Result<fs::path> homeDir(const Env& env, OsFamily os) {
  const char* var = os == OsFamily::windows ? "USERPROFILE" : "HOME";
  auto home = env.get(var);
  if (home.empty()) {
    return fail(os == OsFamily::windows ? "%USERPROFILE% is not defined" : "$HOME is not defined",
                ErrorKind::notFound);
  }
  return pathFromUtf8(home);
}

Result<fs::path> userConfigDir(const Env& env, OsFamily os) {
  switch (os) {
    case OsFamily::windows: {
      auto dir = env.get("AppData");
      if (dir.empty()) return fail("%AppData% is not defined", ErrorKind::notFound);
      return pathFromUtf8(dir);
    }
    case OsFamily::macos: {
      auto home = env.get("HOME");
      if (home.empty()) return fail("$HOME is not defined", ErrorKind::notFound);
      return pathFromUtf8(home) / "Library" / "Application Support";
    }
    case OsFamily::linux: {
      auto dir = env.get("XDG_CONFIG_HOME");
      if (!dir.empty()) {
        if (!pathFromUtf8(dir).is_absolute()) {
          return fail("path in $XDG_CONFIG_HOME is relative", ErrorKind::notFound);
        }
        return pathFromUtf8(dir);
      }
      auto home = env.get("HOME");
      if (home.empty()) {
        return fail("neither $XDG_CONFIG_HOME nor $HOME are defined", ErrorKind::notFound);
      }
      return pathFromUtf8(home) / ".config";
    }
  }
  return fail("unknown operating system");
}

Status atomicReplace(const fs::path& path, std::string_view data, fs::perms mode, std::string_view tempPrefix) {
  auto dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = tempPrefix.empty() ? "." + path.filename().string() + ".tmp-" : std::string(tempPrefix);
  auto temp = writeTemporaryFile(dir, prefix, data, mode);
  if (!temp) return std::unexpected(temp.error());
  return renameReplacing(*temp, path);
}

}  // namespace zelko
