#pragma once
#include <filesystem>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace kiv::platform {

// How the desktop names and shows the program: taskbar, window switcher, accessibility.
struct ApplicationIdentity {
  std::string name;            // application name and window class, e.g. "Kiv Office Installer"
  std::string id;              // application id, e.g. "ze.rerazirer.installer"; empty: none
  std::filesystem::path icon;  // the windows' icon image; empty: none
};

// Gives the program its identity, before the display opens. Only the first call counts: the
// desktop reads the names once.
void setApplicationIdentity(ApplicationIdentity identity);
// The identity given, or an empty one.
const ApplicationIdentity& applicationIdentity();

// Initialises the window system once; false when no display can be opened. Every window the
// program opens afterwards carries the identity's icon and, when it has one, its application id.
bool openDisplay();

// Makes this process the one the desktop activates for the identity's id. When another process
// already is (or there is no id or no session bus), nothing changes and false is returned.
// activated is called on the main loop whenever another launch asks this one to come forward.
bool registerPrimaryInstance(void (*activated)());

// Makes the window part of the registered application, before it is first shown: the desktop
// then knows it by the application id (X11's _GTK_APPLICATION_ID, Wayland's app_id). Nothing
// without a registration.
void joinApplication(GtkWindow* window);

// Asks the process registered for the identity's id to come forward (it presents its window;
// the desktop decides whether it is raised). False when none is registered or no session bus.
bool activateRunningInstance();

// Runs the main loop until quitMainLoop() is called.
void runMainLoop();
void quitMainLoop();

// Calls the handler on the main loop whenever the process is asked to quit from outside
// (SIGTERM, SIGINT, SIGHUP); the handler decides whether to quit.
void onQuitRequest(void (*handler)());

}  // namespace kiv::platform
