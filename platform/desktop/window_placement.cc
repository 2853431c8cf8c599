/*
 * Centres a window on its monitor once, when it is first mapped, and reads its screen position,
 * both only on an X11 display. The map handler moves the surface at once if it already has its
 * real size, and otherwise waits for its first layout at a real size. Each handler disconnects
 * itself, so a window is moved only once.
 */
#include "platform/desktop/window_placement.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace kiv::platform {

#ifdef GDK_WINDOWING_X11
namespace {

void centreSurface(GdkSurface* surface, int width, int height) {
  GdkDisplay* display = gdk_surface_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // GDK sizes and monitor geometry are in logical pixels, but X11 moves windows in device pixels,
  // so the position is multiplied by the scale: at scale 2 a logical x of 300 becomes 600.
  int scale = gdk_surface_get_scale_factor(surface);
  int x = area.x + (area.width - width) / 2, y = area.y + (area.height - height) / 2;
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x * scale,
              y * scale);
}

// The surface's first layout at its real size; a just-mapped surface may still be 1 × 1.
void centreOnFirstLayout(GdkSurface* surface, int width, int height, gpointer) noexcept {
  if (width <= 1 || height <= 1) return;
  g_signal_handlers_disconnect_by_func(surface, reinterpret_cast<gpointer>(centreOnFirstLayout),
                                       nullptr);
  centreSurface(surface, width, height);
}

void centreOnFirstMap(GtkWidget* widget, gpointer) noexcept {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(centreOnFirstMap),
                                       nullptr);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  // A build with X11 can still run on another display, such as Wayland; there the window is left
  // where the compositor puts it.
  if (!surface || !GDK_IS_X11_DISPLAY(gdk_surface_get_display(surface))) return;
  int width = gdk_surface_get_width(surface), height = gdk_surface_get_height(surface);
  if (width > 1 && height > 1)
    centreSurface(surface, width, height);
  else
    g_signal_connect(surface, "layout", G_CALLBACK(centreOnFirstLayout), nullptr);
}

}  // namespace
#endif

void centreWhenMapped([[maybe_unused]] GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  g_signal_connect(window, "map", G_CALLBACK(centreOnFirstMap), nullptr);
#endif
}

bool screenOrigin([[maybe_unused]] GtkWindow* window, [[maybe_unused]] int& x,
                  [[maybe_unused]] int& y) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!surface || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  Window child;
  // The window's own corner (0, 0) is translated into root-window coordinates. The result is in
  // device pixels and is divided back to logical ones below.
  XTranslateCoordinates(xdisplay, gdk_x11_surface_get_xid(surface), DefaultRootWindow(xdisplay), 0,
                        0, &x, &y, &child);
  int scale = gdk_surface_get_scale_factor(surface);
  x /= scale;
  y /= scale;
  return true;
#else
  return false;
#endif
}

}  // namespace kiv::platform
