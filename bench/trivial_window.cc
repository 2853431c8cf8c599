// The reference of the render cost benchmark: an empty GTK 4 window of 800 × 600.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "bench/render_cost_child.h"

int main() {
  gtk_init();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  kiv::bench::reportFirstFrame(window);
  // Nothing animates here; the signal is taken so that it does not end the process.
  g_unix_signal_add(
      SIGUSR1, [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  gtk_window_present(GTK_WINDOW(window));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
