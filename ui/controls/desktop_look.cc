/*
 * Reads the text scale, high contrast and compositing from the display's GTK settings on every
 * call, keeping each default wherever a value is missing.
 */
#include "ui/controls/desktop_look.h"

#include <gtk/gtk.h>

#include <string_view>

#include "platform/desktop/accessibility_status.h"

namespace kiv {

namespace {

// GTK's text resolution at scale 1, in 1024ths of a dot per inch.
constexpr double kBaseDpi = 96.0 * 1024;

}  // namespace

DesktopLook desktopLook(GtkWidget* widget) {
  DesktopLook look;
  GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
  if (!display) return look;
  GtkSettings* settings = gtk_settings_get_for_display(display);
  int dpi = 0;
  char* theme = nullptr;
  g_object_get(settings, "gtk-xft-dpi", &dpi, "gtk-theme-name", &theme, nullptr);
  // A non-positive dpi keeps scale 1; 122880 (120 × 1024) gives 122880 / 98304 = 1.25.
  if (dpi > 0) look.textScale = dpi / kBaseDpi;
  look.highContrast = (theme && std::string_view(theme).starts_with("HighContrast")) ||
                      platform::highContrastSetting();
  g_free(theme);
  look.composited = gdk_display_is_composited(display);
  return look;
}

}  // namespace kiv
