#pragma once
// The desktop monitor's entry point.
#include <string>

namespace zelko::monitor {

// Creates the application, the window and its panels, starts the background tasks
// and runs the event loop until the user quits from the tray or an interrupt or
// terminate signal arrives. port is the host port of the server's UI/API (--port).
void launchGUI(const std::string& port);

class GuiState;
// The part of launchGUI after the window is built: starts the sections (the start-up
// enable of the model bridge among them), shows the window, runs the event loop until
// the application quits, then stops the sections (the model bridge runtime first).
void runMonitor(GuiState& state);

}  // namespace zelko::monitor
