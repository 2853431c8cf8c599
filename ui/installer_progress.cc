/*
 * A GTK drawing area that draws a rounded progress track and bar, and reports itself to assistive
 * technologies as a progress bar from 0 to 100. The setters store value_, indeterminate_ or
 * position_ and queue a redraw. The draw callback reads these fields into an Appearance for the
 * static draw. In indeterminate mode, a GLib timeout advances position_ on every tick. When the
 * desktop disables animations, no timer runs and a fixed third of the bar is drawn. The destructor
 * stops the timer and removes the draw callback before dropping the widget.
 */
#include "ui/installer_progress.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/guarded_call.h"
#include "ui/colors.h"
#include "ui/shape_drawing.h"

namespace kiv {

InstallerProgress::InstallerProgress() {
  // The role is set at construction, through the object property.
  widget_ = GTK_WIDGET(g_object_ref_sink(g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role",
                                                      GTK_ACCESSIBLE_ROLE_PROGRESS_BAR, nullptr)));
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 100.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, 0.0, -1);
  // The unary plus turns the capture-less lambda into a plain function pointer, with this as its
  // user data.
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(widget_),
      +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) noexcept {
        auto* progress = static_cast<InstallerProgress*>(self);
        platform::guardedCall([&] {
          draw(cr, width, height,
               {.value = progress->value_,
                .indeterminate = progress->indeterminate_,
                .position = progress->position_,
                .reduceMotion = reduceMotion()});
        });
      },
      this, nullptr);
}

InstallerProgress::~InstallerProgress() {
  stopAnimation();
  // Removed before the unref, so a later draw of the widget cannot call into a destroyed object.
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(widget_), nullptr, nullptr, nullptr);
  g_object_unref(widget_);
}

void InstallerProgress::setDoubleValue(double value) {
  value_ = value;
  // NaN and infinities are stored but never reported. draw's start < end test skips them.
  if (std::isfinite(value))
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                   value, -1);
  gtk_widget_queue_draw(widget_);
}

void InstallerProgress::setIndeterminate(bool indeterminate) {
  indeterminate_ = indeterminate;
  gtk_widget_queue_draw(widget_);
}

void InstallerProgress::startAnimation() {
  // Stopping first keeps a restart from leaving two timers running.
  stopAnimation();
  if (reduceMotion()) {
    gtk_widget_queue_draw(widget_);
    return;
  }
  // The source is removed by stopAnimation(), at the latest in the destructor.
  animation_ = g_timeout_add(
      kTickMilliseconds,
      +[](gpointer self) noexcept -> gboolean {
        platform::guardedCall([&] { static_cast<InstallerProgress*>(self)->tick(); });
        // The timer keeps running until stopAnimation removes it.
        return G_SOURCE_CONTINUE;
      },
      this);
}

void InstallerProgress::stopAnimation() {
  if (animation_ != 0) g_source_remove(animation_);
  animation_ = 0;
}

void InstallerProgress::tick() {
  position_ = nextPosition(position_, gtk_widget_get_width(widget_));
  gtk_widget_queue_draw(widget_);
}

double InstallerProgress::nextPosition(double position, double width) {
  // The position wraps at width + kBandWidth. The band thus slides fully off the right edge before
  // it enters again from the left.
  return std::fmod(position + kStep, width + kBandWidth);
}

bool InstallerProgress::reduceMotion() {
  GtkSettings* settings = gtk_settings_get_default();
  // With no default settings, motion is treated as reduced.
  if (!settings) return true;
  gboolean enabled = TRUE;
  g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
  return !enabled;
}

void InstallerProgress::draw(cairo_t* cr, double width, double height,
                             const Appearance& appearance) {
  cairo_save(cr);
  clipToBounds(cr, width, height);
  double radius = height / 2;
  fillRoundedRectangle(cr, {0, 0, width, height}, radius, colors::kProgressTrack);

  double start = 0;
  double end = 0;
  if (appearance.indeterminate && appearance.reduceMotion) {
    end = width / 3;
  } else if (appearance.indeterminate) {
    // The band runs from position - kBandWidth to position, clamped to the track. Near the start
    // it grows from the left edge, and at the end it shrinks into the right edge.
    start = std::max(appearance.position - kBandWidth, 0.0);
    end = std::min(appearance.position, width);
  } else {
    // value is a percentage: 50 on a 300-wide track fills 150.
    end = width * appearance.value / 100;
  }
  if (start < end)  // false for NaN too
    fillRoundedRectangle(cr, {start, 0, end - start, height}, radius, colors::kProgressBar);
  cairo_restore(cr);
}

}  // namespace kiv
