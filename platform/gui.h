#pragma once

namespace kiv::platform {

// Initialises the window system once; false when no display can be opened.
bool openDisplay();

// Runs the main loop until quitMainLoop() is called.
void runMainLoop();
void quitMainLoop();

// Calls the handler on the main loop whenever the process is asked to quit from outside
// (SIGTERM, SIGINT, SIGHUP); the handler decides whether to quit.
void onQuitRequest(void (*handler)());

}  // namespace kiv::platform
