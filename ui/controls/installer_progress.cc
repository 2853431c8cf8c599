/*
 * A GtkRange-derived progress bar that keeps its own value, indeterminate flag and band position,
 * and paints them through kiv::InstallerProgress::draw into a cairo snapshot. The setters store
 * the state, update the accessible value or busy state, queue a redraw and notify the property.
 * start_animation installs a GLib timeout; on each tick the band advances by nextPosition and the
 * bar redraws. stop_animation removes the timeout, and dispose calls it. When GTK's animations are
 * disabled, no timer starts and draw shows a static band a third of the width wide.
 */
#include "ui/controls/installer_progress.h"

#include <algorithm>
#include <cmath>

#include "ui/controls/cairo_snapshot.h"
#include "ui/controls/desktop_look.h"
#include "ui/controls/shape_drawing.h"

namespace {

// Ids start at 1 because GObject reserves 0; N_PROPERTIES sizes the array, and slot 0 stays null
// as g_object_class_install_properties expects.
enum { PROP_VALUE = 1, PROP_INDETERMINATE, PROP_POSITION, PROP_ANIMATING, N_PROPERTIES };
GParamSpec* properties[N_PROPERTIES];

}  // namespace

struct _KivInstallerProgress {
  GtkRange parent_instance;
  double value;
  gboolean indeterminate;
  // Pixels from the leading edge. Once ticking, nextPosition keeps it in [0, width + kBandWidth).
  double position;
  unsigned animation;  // GLib source id of the running sweep timer, 0 when stopped
};

G_DEFINE_FINAL_TYPE(KivInstallerProgress, kiv_installer_progress, GTK_TYPE_RANGE)

namespace {

// The Appearance is rebuilt on every snapshot, so the reduce-motion setting and the text direction
// are read at paint time and a change shows at the next redraw.
void snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  KivInstallerProgress* self = KIV_INSTALLER_PROGRESS(widget);
  const kiv::InstallerProgress::Appearance appearance{
      .value = self->value,
      .indeterminate = static_cast<bool>(self->indeterminate),
      .position = self->position,
      .reduceMotion = kiv::InstallerProgress::reduceMotion(),
      .rightToLeft = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL};
  const kiv::Palette& palette = kiv::desktopLook(widget).palette();
  kiv::appendCairoDrawing(widget, snapshot, [&](cairo_t* cr, double width, double height) {
    kiv::InstallerProgress::draw(cr, width, height, appearance, palette);
  });
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  KivInstallerProgress* self = KIV_INSTALLER_PROGRESS(object);
  switch (id) {
    case PROP_VALUE:
      g_value_set_double(value, self->value);
      break;
    case PROP_INDETERMINATE:
      g_value_set_boolean(value, self->indeterminate);
      break;
    case PROP_POSITION:
      g_value_set_double(value, self->position);
      break;
    case PROP_ANIMATING:
      // Not a stored flag: derived from whether a timer id is held.
      g_value_set_boolean(value, self->animation != 0);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

// Only value and indeterminate are writable; position and animating are read-only, so GObject
// never routes them here. Writes go through the public setters so the accessibility update and
// notify happen as for direct calls.
void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  KivInstallerProgress* self = KIV_INSTALLER_PROGRESS(object);
  switch (id) {
    case PROP_VALUE:
      kiv_installer_progress_set_value(self, g_value_get_double(value));
      break;
    case PROP_INDETERMINATE:
      kiv_installer_progress_set_indeterminate(self, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

// Once GtkRange has set up its own accessible value: the percentage, not GTK's own fraction.
void constructed(GObject* object) {
  G_OBJECT_CLASS(kiv_installer_progress_parent_class)->constructed(object);
  gtk_accessible_update_property(GTK_ACCESSIBLE(object), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 100.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, 0.0, -1);
  // Not busy at construction, matching the indeterminate default of FALSE.
  gtk_accessible_update_state(GTK_ACCESSIBLE(object), GTK_ACCESSIBLE_STATE_BUSY, FALSE, -1);
}

// The timer goes with the widget: no tick runs on a disposed bar.
void dispose(GObject* object) {
  kiv_installer_progress_stop_animation(KIV_INSTALLER_PROGRESS(object));
  G_OBJECT_CLASS(kiv_installer_progress_parent_class)->dispose(object);
}

// G_SOURCE_CONTINUE keeps the timer running until stop_animation removes it by id. The widget is
// passed without taking a reference, so the removal in dispose is what ends the ticks.
gboolean onTick(gpointer self) noexcept {
  kiv_installer_progress_tick(KIV_INSTALLER_PROGRESS(self));
  return G_SOURCE_CONTINUE;
}

// With EXPLICIT_NOTIFY, GObject emits no notify after set_property; the setters notify themselves.
// set_value notifies on every call, set_indeterminate only on a change.
constexpr GParamFlags kReadWrite =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
constexpr GParamFlags kReadOnly =
    static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);

}  // namespace

static void kiv_installer_progress_class_init(KivInstallerProgressClass* barClass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(barClass);
  objectClass->get_property = getProperty;
  objectClass->set_property = setProperty;
  objectClass->constructed = constructed;
  objectClass->dispose = dispose;
  properties[PROP_VALUE] =
      g_param_spec_double("value", nullptr, nullptr, -G_MAXDOUBLE, G_MAXDOUBLE, 0, kReadWrite);
  properties[PROP_INDETERMINATE] =
      g_param_spec_boolean("indeterminate", nullptr, nullptr, FALSE, kReadWrite);
  properties[PROP_POSITION] =
      g_param_spec_double("position", nullptr, nullptr, 0, G_MAXDOUBLE, 0, kReadOnly);
  properties[PROP_ANIMATING] =
      g_param_spec_boolean("animating", nullptr, nullptr, FALSE, kReadOnly);
  g_object_class_install_properties(objectClass, N_PROPERTIES, properties);

  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(barClass);
  widgetClass->snapshot = snapshot;
  // A node name of its own: the theme's range rules and sizes do not apply.
  gtk_widget_class_set_css_name(widgetClass, "installerprogress");
  // Reported as a progress bar rather than with the range's own slider role.
  gtk_widget_class_set_accessible_role(widgetClass, GTK_ACCESSIBLE_ROLE_PROGRESS_BAR);
}

static void kiv_installer_progress_init(KivInstallerProgress* self) {
  self->value = 0;
  self->indeterminate = FALSE;
  self->position = 0;
  self->animation = 0;
  GtkWidget* widget = GTK_WIDGET(self);
  // A bar, not a slider: no focus, no dragging.
  gtk_widget_set_focusable(widget, FALSE);
  // Pointer events pass to whatever lies under the bar.
  gtk_widget_set_can_target(widget, FALSE);
}

GtkWidget* kiv_installer_progress_new(void) {
  return GTK_WIDGET(g_object_new(KIV_TYPE_INSTALLER_PROGRESS, nullptr));
}

double kiv_installer_progress_get_value(KivInstallerProgress* self) {
  return self->value;
}

void kiv_installer_progress_set_value(KivInstallerProgress* self, double value) {
  self->value = value;
  // A NaN or infinite value is still stored and drawn, but the accessible value keeps the last
  // finite one.
  if (std::isfinite(value))
    gtk_accessible_update_property(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, value,
                                   -1);
  gtk_widget_queue_draw(GTK_WIDGET(self));
  g_object_notify_by_pspec(G_OBJECT(self), properties[PROP_VALUE]);
}

gboolean kiv_installer_progress_get_indeterminate(KivInstallerProgress* self) {
  return self->indeterminate;
}

void kiv_installer_progress_set_indeterminate(KivInstallerProgress* self, gboolean indeterminate) {
  // Any non-zero gboolean becomes TRUE, so the comparison with the stored flag and the busy state
  // stay 0 or 1.
  indeterminate = indeterminate != FALSE;
  if (self->indeterminate == indeterminate) return;
  self->indeterminate = indeterminate;
  gtk_accessible_update_state(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_STATE_BUSY, indeterminate, -1);
  gtk_widget_queue_draw(GTK_WIDGET(self));
  g_object_notify_by_pspec(G_OBJECT(self), properties[PROP_INDETERMINATE]);
}

double kiv_installer_progress_get_position(KivInstallerProgress* self) {
  return self->position;
}

void kiv_installer_progress_start_animation(KivInstallerProgress* self) {
  // Stopping first means a second start replaces the timer rather than leaving one running whose
  // id is lost. Under reduce motion the bar is left with no timer, so "animating" reads false.
  kiv_installer_progress_stop_animation(self);
  if (kiv::InstallerProgress::reduceMotion()) {
    gtk_widget_queue_draw(GTK_WIDGET(self));
    return;
  }
  // The source is removed by stop_animation, at the latest when the bar is disposed.
  self->animation = g_timeout_add(kiv::InstallerProgress::kTickMilliseconds, onTick, self);
  g_object_notify_by_pspec(G_OBJECT(self), properties[PROP_ANIMATING]);
}

void kiv_installer_progress_stop_animation(KivInstallerProgress* self) {
  // With no timer this returns without a notify, so calling stop again, or from dispose after a
  // stop, does nothing.
  if (self->animation == 0) return;
  g_source_remove(self->animation);
  self->animation = 0;
  g_object_notify_by_pspec(G_OBJECT(self), properties[PROP_ANIMATING]);
}

gboolean kiv_installer_progress_get_animating(KivInstallerProgress* self) {
  return self->animation != 0;
}

void kiv_installer_progress_tick(KivInstallerProgress* self) {
  // The width is read on every tick, so a resize moves the wrap point from the next step. Before
  // allocation the width is 0 and the period is just kBandWidth.
  self->position =
      kiv::InstallerProgress::nextPosition(self->position, gtk_widget_get_width(GTK_WIDGET(self)));
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

namespace kiv::InstallerProgress {

double nextPosition(double position, double width) {
  // The period is width + kBandWidth, so the leading edge wraps only after the trailing edge has
  // passed the right end. Example: width 300 gives period 420; position 416 → 422 mod 420 = 2. At
  // 6 px every 40 ms this is 150 px per second.
  return std::fmod(position + kStep, width + kBandWidth);
}

bool reduceMotion() {
  GtkSettings* settings = gtk_settings_get_default();
  // Without default settings (no display) motion counts as reduced, so no timer is started.
  if (!settings) return true;
  gboolean enabled = TRUE;
  g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
  return !enabled;
}

void draw(cairo_t* cr, double width, double height, const Appearance& appearance,
          const Palette& palette) {
  cairo_save(cr);
  clipToBounds(cr, width, height);
  // The rest of draw computes in left-to-right coordinates. The mirror makes x = 0 the right edge,
  // so fills and the sweep start there.
  if (appearance.rightToLeft) {
    cairo_translate(cr, width, 0);
    cairo_scale(cr, -1, 1);
  }
  const double radius = height / 2;
  fillRoundedRectangle(cr, {0, 0, width, height}, radius, palette.progressTrack);
  if (palette.progressTrackEdge.alpha > 0) {
    // Inset by half a pixel so the 1 px stroke falls on pixel centres inside the clip; the radius
    // shrinks by the same half pixel to stay concentric with the fill.
    roundedRectanglePath(cr, {0.5, 0.5, width - 1, height - 1}, radius - 0.5);
    setColor(cr, palette.progressTrackEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }

  double start = 0;
  double end = 0;
  // Static band under reduce motion: the leading third, whatever the position.
  if (appearance.indeterminate && appearance.reduceMotion) {
    end = width / 3;
  } else if (appearance.indeterminate) {
    // The band spans [position − 120, position], cut to the track. Example, width 300: position 60
    // → 0 to 60; position 400 → 280 to 300.
    start = std::max(appearance.position - kBandWidth, 0.0);
    end = std::min(appearance.position, width);
  } else {
    // Example: value 45 at width 200 → end 90. A negative value gives no fill; over 100, the fill
    // runs past the width and is clipped.
    end = width * appearance.value / 100;
  }
  if (start < end)  // false for NaN too
    fillRoundedRectangle(cr, {start, 0, end - start, height}, radius, palette.progressBar);
  cairo_restore(cr);
}

}  // namespace kiv::InstallerProgress
