#pragma once

namespace kiv::platform {

// Whether the desktop asks for high contrast (GNOME's org.gnome.desktop.a11y.interface
// high-contrast); false where that setting does not exist.
bool highContrastSetting();

// Whether a screen reader or another assistive technology is listening: the accessibility
// bus's status (org.a11y.Status IsEnabled or ScreenReaderEnabled), which a screen reader sets
// when it starts and GNOME's screen-reader setting sets too. False without a session bus. May
// block on the session bus for up to a second: call it off the main thread.
bool assistiveTechnologyListening();

}  // namespace kiv::platform
