#pragma once
// The desktop monitor's entry point.
namespace zelko::monitor {

// Creates the application, the window and its panels, starts the background tasks
// and runs the event loop until the user quits from the tray or an interrupt or
// terminate signal arrives. Uses the process-wide option values (--port).
void launchGUI();

}  // namespace zelko::monitor
