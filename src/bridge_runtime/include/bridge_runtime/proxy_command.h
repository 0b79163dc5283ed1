#pragma once
// `zelko-client proxy`: the model bridge's proxy run in the foreground without the desktop
// monitor, and, when a Controller session is stored, its tunnel, until the user stops it.
#include <string>

#include "bridge_runtime/runtime.h"
#include "common/console.h"
#include "common/context.h"
#include "common/error.h"

namespace zelko::bridge {

// Without a configuration file the proxy runs from the model bridge's folder as the
// monitor runs it (a fresh config.yaml, the management key file, the port of the last
// run when it is free); with one, from that file as it is. Lines go to out as it runs:
// the address it listens on, the management address, the tunnel's progress and the
// proxy's own log. Runs until stop ends (then gives nothing) or the proxy ends by itself
// (then gives why). Failures to start are given back.
Status runProxyCommand(const std::string& configFile, const Context& stop, RuntimeSeams seams, Console& out);

}  // namespace zelko::bridge

namespace zelko::bridge {

// The command as the program runs it: the process's console, the real world, and the
// first Ctrl-C or terminate signal as the stop. A failure ends the process with a
// failure line (status 1).
void proxyCommandLine(const std::string& configFile);

}  // namespace zelko::bridge
