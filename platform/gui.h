#pragma once

namespace kiv::platform {

// Initialises the window system once; false when no display can be opened.
bool openDisplay();

// Runs the main loop until quitMainLoop() is called.
void runMainLoop();
void quitMainLoop();

}  // namespace kiv::platform
