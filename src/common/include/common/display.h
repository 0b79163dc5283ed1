#pragma once
// Whether a graphical program started from here would find a display. Decided from
// the environment alone, so the command line can tell before it launches the monitor
// and the monitor can tell before the toolkit gives up with an abort.
#include "common/env.h"
#include "common/error.h"
#include "common/paths.h"

namespace zelko {

// The way to run the monitor without a display, named in every "no display" error.
inline constexpr const char* kOffscreenHint = "set QT_QPA_PLATFORM=offscreen to run the monitor without one";

// Windows and macOS always have their desktop. Elsewhere QT_QPA_PLATFORM decides when
// set ("xcb" needs DISPLAY, "wayland" needs WAYLAND_DISPLAY, "offscreen" and the other
// display-less platforms need nothing); unset, DISPLAY or WAYLAND_DISPLAY must be.
// Error: "no display: <cause> (<kOffscreenHint>)".
Status displayAvailable(const Env& env = systemEnv(), OsFamily os = currentOs());

}  // namespace zelko
