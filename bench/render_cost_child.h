#pragma once
#include <gtk/gtk.h>

#include <cstdio>

// What the two windows of the render cost benchmark share, so that both start the same way:
// "frame" on standard output once the window's first frame is painted, and SIGUSR1 to start
// whatever the window animates.
namespace kiv::bench {

// Prints "frame" after the first paint of window's surface.
inline void reportFirstFrame(GtkWidget* window) {
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) noexcept {
                     GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
                     g_signal_connect(clock, "after-paint",
                                      G_CALLBACK(+[](GdkFrameClock* self, gpointer) noexcept {
                                        std::printf("frame\n");
                                        std::fflush(stdout);
                                        g_signal_handlers_disconnect_matched(
                                            self, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                            reinterpret_cast<gpointer>(&reportFirstFrame));
                                      }),
                                      reinterpret_cast<gpointer>(&reportFirstFrame));
                   }),
                   nullptr);
}

}  // namespace kiv::bench
