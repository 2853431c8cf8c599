/*
 * Wraps GTK and GLib startup around one process-wide main loop on the default context. openDisplay
 * initialises GTK at most once, runMainLoop and quitMainLoop act on the same lazily created loop,
 * and onQuitRequest routes quit signals to a handler that runs on that loop.
 */
#include "platform/gui.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <initializer_list>

#include "platform/guarded_call.h"

namespace kiv::platform {

namespace {
GMainLoop* mainLoop() {
  static GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  return loop;
}
}  // namespace

bool openDisplay() {
  // The result is kept in a static, so later calls return the first outcome even if the
  // environment changes.
  static const bool opened = [] {
    // Without a display server there is nothing to try, and GTK would only print warnings.
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return false;
    return static_cast<bool>(gtk_init_check());
  }();
  return opened;
}

void runMainLoop() {
  g_main_loop_run(mainLoop());
}

void quitMainLoop() {
  g_main_loop_quit(mainLoop());
}

void onQuitRequest(void (*handler)()) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) noexcept -> gboolean {
          // The handler pointer travels as gpointer and is cast back; G_SOURCE_CONTINUE keeps the
          // source, so a repeated signal calls the handler again.
          guardedCall([&] { reinterpret_cast<void (*)()>(data)(); });
          return G_SOURCE_CONTINUE;
        },
        reinterpret_cast<gpointer>(handler));
  }
}

}  // namespace kiv::platform
