#include "common/display.h"

#include <string>
#include <string_view>

#include "common/text.h"

namespace zelko {
namespace {

Status noDisplay(const std::string& cause) {
  return fail("no display: " + cause + " (" + kOffscreenHint + ")", ErrorKind::notFound);
}

// Whether one platform name of QT_QPA_PLATFORM can start here. Names we do not know
// are left to the toolkit, which reports for itself.
bool platformUsable(std::string_view name, const Env& env) {
  if (name == "xcb") return !env.get("DISPLAY").empty();
  if (startsWith(name, "wayland")) return !env.get("WAYLAND_DISPLAY").empty();
  return !name.empty();
}

}  // namespace

Status displayAvailable(const Env& env, OsFamily os) {
  if (os != OsFamily::linux) return {};
  // "wayland;xcb" lists fallbacks; each may carry options after a colon.
  const std::string platforms(trimSpace(env.get("QT_QPA_PLATFORM")));
  if (!platforms.empty()) {
    std::string_view rest = platforms;
    while (!rest.empty()) {
      const auto semicolon = rest.find(';');
      auto entry = rest.substr(0, semicolon);
      if (platformUsable(trimSpace(entry.substr(0, entry.find(':'))), env)) return {};
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
    return noDisplay("QT_QPA_PLATFORM=" + platforms + " names no display that is set up");
  }
  if (env.get("DISPLAY").empty() && env.get("WAYLAND_DISPLAY").empty()) {
    return noDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  return {};
}

}  // namespace zelko
