#pragma once

typedef struct _GtkWindow GtkWindow;

namespace kiv::platform {

// Centres the window on the monitor it appears on, once, when it is first mapped. GTK 4 has no
// call for a window's position: on X11 the window's own X window is moved; under Wayland the
// compositor places every window itself and nothing is done.
void centreWhenMapped(GtkWindow* window);

// The window's top-left corner on the screen, when the platform tells it (X11 only).
bool screenOrigin(GtkWindow* window, int& x, int& y);

}  // namespace kiv::platform
