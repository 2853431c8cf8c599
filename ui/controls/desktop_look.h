#pragma once
#include "ui/controls/colors.h"

typedef struct _GtkWidget GtkWidget;

namespace kiv {

// How the desktop asks windows to look, read anew at every use.
struct DesktopLook {
  double textScale = 1;       // the desktop's text scaling: GTK's text resolution over 96 dpi
  bool highContrast = false;  // GTK's high-contrast theme or the desktop's high-contrast setting
  bool composited = true;     // the display draws transparent windows (else corners stay square)

  const Palette& palette() const {
    return highContrast ? colors::kHighContrast : colors::kStandard;
  }
};

// The look on the widget's display, or the default display's when widget is null; the standard
// look without a display.
DesktopLook desktopLook(GtkWidget* widget = nullptr);

}  // namespace kiv
