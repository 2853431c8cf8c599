#include "ui/installer_window.h"

#include <gtk/gtk.h>

#include "platform/gui.h"

namespace kiv {

InstallerWindow::InstallerWindow(InstallConfiguration configuration, std::filesystem::path cache)
    : configuration_(std::move(configuration)), cache_(std::move(cache)) {
  window_ = gtk_window_new();
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), (configuration_.productName() + " Installer").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     if (!static_cast<InstallerWindow*>(self)->windowShouldClose()) return TRUE;
                     platform::quitMainLoop();
                     return FALSE;
                   }),
                   this);
}

InstallerWindow::~InstallerWindow() {
  if (window_) {
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(window_);
  }
}

void InstallerWindow::makeKeyAndOrderFront() {
  gtk_window_present(GTK_WINDOW(window_));
}

bool InstallerWindow::windowShouldClose() {
  return !busy_;
}

}  // namespace kiv
