#pragma once

namespace kiv::platform {

// Whether the desktop asks for high contrast (GNOME's org.gnome.desktop.a11y.interface
// high-contrast); false where that setting does not exist.
bool highContrastSetting();

// Whether a screen reader or another assistive technology is listening: the accessibility
// bus's status (org.a11y.Status IsEnabled or ScreenReaderEnabled), which a screen reader sets
// when it starts and GNOME's screen-reader setting sets too. False without a session bus. Two
// property reads on the session bus, each given up after a second: the window asks once as it
// shows (a round trip on the bus GTK's accessibility already holds), later asks go to the pool.
bool assistiveTechnologyListening();

}  // namespace kiv::platform
