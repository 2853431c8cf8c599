/*
 * Shows a warning alert with one OK button and blocks until it is answered: with no display the
 * heading and text go to standard error, otherwise a modal GTK message dialog runs a private main
 * loop that its response handler quits.
 */
#include "platform/alert.h"

#include <gtk/gtk.h>

#include <iostream>

#include "platform/gui.h"

namespace kiv::platform {

void showModalAlert(const std::string& heading, const std::string& text) {
  if (!openDisplay()) {
    std::cerr << heading << '\n' << text << std::endl;
    return;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int, gpointer data) noexcept {
                     g_main_loop_quit(static_cast<GMainLoop*>(data));
                   }),
                   loop);
  gtk_window_present(GTK_WINDOW(dialog));
  g_main_loop_run(loop);
  // The dialog goes before the loop that its handler was given.
  gtk_window_destroy(GTK_WINDOW(dialog));
  g_main_loop_unref(loop);
}

}  // namespace kiv::platform
