#pragma once
#include <cairo.h>
#include <gtk/gtk.h>

#include "ui/controls/colors.h"

// The progress bar: a rounded track with a coral bar showing a percentage or, when indeterminate,
// a band sweeping from the leading edge. A progress bar to assistive technology: value 0 to 100,
// busy while indeterminate. Properties: "value" (a percentage, not clamped), "indeterminate",
// and, read only, "position" (the band's leading edge) and "animating" (the sweep runs). In a
// right-to-left widget the bar fills, and the band sweeps, from the right.
//
// GtkProgressBar cannot be derived from; GtkRange is the derivable widget whose value GTK shows
// to assistive technology (AT-SPI's Value).
G_BEGIN_DECLS
#define KIV_TYPE_INSTALLER_PROGRESS (kiv_installer_progress_get_type())
G_DECLARE_FINAL_TYPE(KivInstallerProgress, kiv_installer_progress, KIV, INSTALLER_PROGRESS,
                     GtkRange)

GtkWidget* kiv_installer_progress_new(void);
double kiv_installer_progress_get_value(KivInstallerProgress* self);
// Stores the value and redraws.
void kiv_installer_progress_set_value(KivInstallerProgress* self, double value);
gboolean kiv_installer_progress_get_indeterminate(KivInstallerProgress* self);
void kiv_installer_progress_set_indeterminate(KivInstallerProgress* self, gboolean indeterminate);
double kiv_installer_progress_get_position(KivInstallerProgress* self);
// Starts the sweep timer on the main loop; under reduce motion only redraws (static band).
void kiv_installer_progress_start_animation(KivInstallerProgress* self);
void kiv_installer_progress_stop_animation(KivInstallerProgress* self);
gboolean kiv_installer_progress_get_animating(KivInstallerProgress* self);
// One timer step: advances the band by the widget's current width, then redraws.
void kiv_installer_progress_tick(KivInstallerProgress* self);
G_END_DECLS

namespace kiv::InstallerProgress {

// What the drawing depends on.
struct Appearance {
  double value = 0;  // percentage, 0 to 100, not clamped
  bool indeterminate = false;
  double position = 0;  // leading edge of the indeterminate band
  bool reduceMotion = false;
  bool rightToLeft = false;  // fills from the right
};

inline constexpr unsigned kTickMilliseconds = 40;
inline constexpr double kStep = 6;
inline constexpr double kBandWidth = 120;

// The band's leading edge one step after position, in a view width wide.
double nextPosition(double position, double width);

// GTK's own setting: animations disabled on the default GtkSettings (or no display).
bool reduceMotion();

// Paints the bar into the bounds (0, 0, width, height), nothing outside them.
void draw(cairo_t* cr, double width, double height, const Appearance& appearance,
          const Palette& palette = colors::kStandard);

}  // namespace kiv::InstallerProgress
