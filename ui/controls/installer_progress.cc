#include "ui/controls/installer_progress.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/guarded_call.h"
#include "ui/controls/cairo_snapshot.h"
#include "ui/controls/colors.h"
#include "ui/controls/shape_drawing.h"

namespace kiv {

// Lets the widget class reach the bar's drawing state.
struct InstallerProgressAccess {
  static void snapshot(const InstallerProgress& progress, cairo_t* cr, double width,
                       double height) {
    InstallerProgress::draw(cr, width, height,
                            {.value = progress.value_,
                             .indeterminate = progress.indeterminate_,
                             .position = progress.position_,
                             .reduceMotion = InstallerProgress::reduceMotion()});
  }
};

}  // namespace kiv

namespace {

// A value widget drawn wholly by its C++ owner. GtkProgressBar cannot be derived from; GtkRange
// is the derivable widget whose value GTK shows to assistive technology (AT-SPI's Value).
struct KivProgressBar {
  GtkRange parent_instance;
  const kiv::InstallerProgress* owner;
};
struct KivProgressBarClass {
  GtkRangeClass parent_class;
};

G_DEFINE_TYPE(KivProgressBar, kiv_progress_bar, GTK_TYPE_RANGE)

void kivProgressBarSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = reinterpret_cast<KivProgressBar*>(widget);
  if (!self->owner) return;
  kiv::appendCairoDrawing(widget, snapshot, [self](cairo_t* cr, double width, double height) {
    kiv::InstallerProgressAccess::snapshot(*self->owner, cr, width, height);
  });
}

void kiv_progress_bar_class_init(KivProgressBarClass* barClass) {
  GTK_WIDGET_CLASS(barClass)->snapshot = kivProgressBarSnapshot;
  // A node name of its own: the theme's range rules and sizes do not apply.
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(barClass), "installerprogress");
}

void kiv_progress_bar_init(KivProgressBar* self) {
  self->owner = nullptr;
}

}  // namespace

namespace kiv {

InstallerProgress::InstallerProgress() {
  widget_ = GTK_WIDGET(g_object_ref_sink(g_object_new(
      kiv_progress_bar_get_type(), "accessible-role", GTK_ACCESSIBLE_ROLE_PROGRESS_BAR, nullptr)));
  reinterpret_cast<KivProgressBar*>(widget_)->owner = this;
  // A bar, not a slider: no focus, no dragging.
  gtk_widget_set_focusable(widget_, FALSE);
  gtk_widget_set_can_target(widget_, FALSE);
  // The value as assistive technology reads it: the percentage, not GTK's own fraction.
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 100.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, 0.0, -1);
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_STATE_BUSY, FALSE, -1);
}

InstallerProgress::~InstallerProgress() {
  stopAnimation();
  reinterpret_cast<KivProgressBar*>(widget_)->owner = nullptr;
  g_object_unref(widget_);
}

void InstallerProgress::setDoubleValue(double value) {
  value_ = value;
  if (std::isfinite(value))
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                   value, -1);
  gtk_widget_queue_draw(widget_);
}

void InstallerProgress::setIndeterminate(bool indeterminate) {
  indeterminate_ = indeterminate;
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_STATE_BUSY, indeterminate,
                              -1);
  gtk_widget_queue_draw(widget_);
}

void InstallerProgress::startAnimation() {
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
  return std::fmod(position + kStep, width + kBandWidth);
}

bool InstallerProgress::reduceMotion() {
  GtkSettings* settings = gtk_settings_get_default();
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
    start = std::max(appearance.position - kBandWidth, 0.0);
    end = std::min(appearance.position, width);
  } else {
    end = width * appearance.value / 100;
  }
  if (start < end)  // false for NaN too
    fillRoundedRectangle(cr, {start, 0, end - start, height}, radius, colors::kProgressBar);
  cairo_restore(cr);
}

}  // namespace kiv
