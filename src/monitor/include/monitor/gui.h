#pragma once
// The desktop monitor's entry point.
#include <string>

namespace zelko::monitor {

// Creates the application, the window and its panels, starts the background tasks
// and runs the event loop until the user quits from the tray or an interrupt or
// terminate signal arrives. port is the host port of the server's UI/API (--port).
void launchGUI(const std::string& port);

}  // namespace zelko::monitor
