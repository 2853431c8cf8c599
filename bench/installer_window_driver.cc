// The installer's window for the render cost benchmark: the Welcome screen, then on SIGUSR1 the
// Working screen with the indeterminate progress bar sweeping.
//   installer_window_driver WORK-FOLDER
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "bench/render_cost_child.h"
#include "locale/localized.h"
#include "platform/desktop/gui.h"
#include "tests/support/configuration_samples.h"
#include "ui/installer_window.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // Without a work folder the exit code is 2, apart from 1 for a missing display.
  if (argc < 2) return 2;
  const fs::path work = argv[1];
  // The cache folder is made before the window, which is given work/cache.
  fs::create_directories(work / "cache");
  if (!kiv::platform::openDisplay()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  kiv::InstallerWindow::Services services;
  services.telemetryDirectory = work / "telemetry";
  services.resources = kiv::platform::Bundle(fs::path(KIV_SOURCE_DIR) / "resources");
  // A terminate request from the window does nothing in this process.
  services.terminate = [] {};
  kiv::InstallerWindow window(kiv::testing::productionConfiguration(), work / "cache",
                              std::move(services));
  kiv::bench::reportFirstFrame(GTK_WIDGET(window.view().window()));
  // The GLib source runs the callback from the main loop, not in signal context, so it may call
  // into the window; G_SOURCE_REMOVE makes only the first SIGUSR1 switch to the Working screen.
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) noexcept -> gboolean {
        static_cast<kiv::InstallerWindow*>(data)->working(kiv::L("installing"), kiv::L("checking"),
                                                          std::nullopt);
        return G_SOURCE_REMOVE;
      },
      &window);
  window.makeKeyAndOrderFront();
  kiv::platform::runMainLoop();
  return 0;
}
