// Writes the installer window's screens to PNG files for a look by eye, in the process's
// interface language (LANGUAGE=ar for right to left), at a text scale of the desktop's and in
// its high-contrast theme when asked:
//   kiv_window_render [output folder] [--text-scale 1.5] [--high-contrast]
#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "config/installer_failure.h"
#include "download/download_failures.h"
#include "locale/installer_locale.h"
#include "locale/localized.h"
#include "locale/size_text.h"
#include "platform/desktop/gui.h"
#include "platform/files/disk_space.h"
#include "platform/files/file_error.h"
#include "ui/installer_window.h"

namespace {

namespace fs = std::filesystem;

// Handles pending main-loop events without blocking until the duration has passed, so it keeps
// polling even when nothing is pending.
void serve(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

// Renders the window as it is drawn on screen and writes name.png.
void writePng(kiv::InstallerWindow& window, const fs::path& folder, const std::string& name) {
  // Gives the window time to lay out and paint before capture.
  serve(std::chrono::milliseconds(300));  // laid out and drawn
  GtkWidget* widget = GTK_WIDGET(window.view().window());
  // The paintable reflects the widget's current rendering at the moment of the snapshot.
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(widget),
                         gtk_widget_get_height(widget));
  // The snapshot is consumed here; the node may be null when nothing was drawn.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // Rendering with the window's own renderer keeps the image close to what the screen shows.
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(widget));
  // If either the node or the renderer is missing, no file is written and nothing is printed.
  if (node && renderer) {
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, nullptr);
    // The interface language prefixes the name, for example ar_welcome.png, so runs in different
    // languages write separate files.
    const fs::path file = folder / (kiv::InstallerLocale::language() + "_" + name + ".png");
    gdk_texture_save_to_png(texture, file.c_str());
    std::printf("%s\n", file.c_str());
    g_object_unref(texture);
  }
  // The node is released only when one was made; the paintable always is.
  if (node) gsk_render_node_unref(node);
  g_object_unref(paintable);
}

// Writes the screen once with the focus on each of its shown buttons: name_focus-<button>.png.
void writeFocused(kiv::InstallerWindow& window, const fs::path& folder, const std::string& name) {
  const kiv::InstallerView& view = window.view();
  // Buttons are tried in this fixed order: primary, secondary, close.
  const std::pair<const char*, GtkWidget*> buttons[] = {{"primary", GTK_WIDGET(view.primary())},
                                                        {"secondary", view.secondary()},
                                                        {"close", view.closeButton()}};
  for (const auto& [button, widget] : buttons) {
    // Hidden buttons are skipped, so each screen writes files only for the buttons that are shown.
    if (!gtk_widget_get_visible(widget)) continue;
    gtk_widget_grab_focus(widget);
    // Focus is moved first; writePng then serves the loop long enough for the focus ring to be
    // drawn.
    writePng(window, folder, name + "_focus-" + button);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out = fs::path(KIV_BINARY_DIR) / "window-render";
  double textScale = 1;
  bool highContrast = false;
  // --text-scale takes the next argument as its value; any other argument except --high-contrast
  // becomes the output folder, and the last such argument wins.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--text-scale" && i + 1 < argc)
      textScale = std::stod(argv[++i]);
    else if (argument == "--high-contrast")
      highContrast = true;
    else
      out = argument;
  }
  // Creating the cache folder also creates the output folder above it.
  fs::create_directories(out / "cache");
  if (!kiv::platform::openDisplay()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  // What the desktop's text scaling and high-contrast setting give GTK.
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", static_cast<int>(96 * 1024 * textScale),
               nullptr);
  if (highContrast)
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "HighContrast", nullptr);
  const kiv::InstallConfiguration configuration(1, "production", "stable", "arm64", "ze.rerazirer",
                                                "Kiv Office", "1.4.2", 317, std::string(40, 'a'),
                                                "R7XW2KQ9LD", "https://downloads.invalid/x.dmg",
                                                1024, std::string(64, 'a'), "");
  kiv::InstallerWindow::Services services;
  services.telemetryDirectory = out / "telemetry";
  services.resources = kiv::platform::Bundle(fs::path(KIV_SOURCE_DIR) / "resources");
  // An empty terminate keeps the program running between captures.
  services.terminate = [] {};
  kiv::InstallerWindow window(configuration, out / "cache", std::move(services));
  window.makeKeyAndOrderFront();
  // Waits at most 300 rounds of 10 ms, about 3 seconds, for focus to land in the window, then
  // captures anyway.
  for (int i = 0; i < 300 && !gtk_root_get_focus(GTK_ROOT(window.view().window())); ++i)
    serve(std::chrono::milliseconds(10));

  writeFocused(window, out, "welcome");
  // A progress value of 0.0 starts the determinate bar; nullopt further on gives the indeterminate
  // one.
  window.working(kiv::L("downloading"), kiv::L("connecting"), 0.0);
  window.view().showSecondary(true);  // Pause, as while downloading
  window.view().setProgressValue(50);
  window.view().setDetail(kiv::L("downloaded", {"50"}));
  writeFocused(window, out, "working_determinate");
  // Sizes and time left, then the wait for the network, as a download shows them.
  window.view().setProgressValue(37);
  window.view().setDetail(
      kiv::L("sizeOfTotalTimeLeft", {kiv::formattedSize(99300000), kiv::formattedSize(268435456),
                                     kiv::timeLeftText(std::chrono::seconds(150))}));
  // Only one image each, without the focus variants.
  writePng(window, out, "working_time_left");
  window.view().setDetail(kiv::L("waitingForNetwork"));
  writePng(window, out, "working_waiting_for_network");
  // Moves to the installing step with no progress value.
  window.working(kiv::L("installing"), kiv::L("checking"), std::nullopt);
  writeFocused(window, out, "working_indeterminate");
  window.showFailure(std::make_exception_ptr(kiv::InstallerFailure::fromKey("network")));
  writeFocused(window, out, "failure_retry");
  window.showFailure(std::make_exception_ptr(
      kiv::PausedDownload(kiv::L("paused"), kiv::InstallerFailureReason::general)));
  writePng(window, out, "failure_paused");
  window.showFailure(std::make_exception_ptr(kiv::InstallerFailure(
      kiv::L("diskSpace", {kiv::formattedSize(268435456), kiv::formattedSize(52428800)}),
      kiv::InstallerFailureReason::general)));
  writeFocused(window, out, "failure_disk_space");
  // A system error for a full disk while saving, naming a file in the cache.
  window.showFailure(std::make_exception_ptr(
      kiv::platform::fileError(ENOSPC, "saved", out / "cache/3f786850e387.partial")));
  writeFocused(window, out, "failure_system_error");
  window.showApplicationRunning(std::nullopt);
  writeFocused(window, out, "application_running");
  window.showComplete();
  writeFocused(window, out, "complete");
  // The other form of the complete screen, written under its own name.
  window.showComplete(true);
  writeFocused(window, out, "complete_clean_up_left");
  return 0;
}
