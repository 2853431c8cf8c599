/*
 * Defines the accent button as a GtkButton subclass that owns a copy of its title and paints
 * itself with Cairo instead of holding a label child. Measuring and drawing share titleStyle and
 * the padding constants, so the size it asks for fits what it paints. The title setter keeps the
 * accessible label, the size request and the property notification in step.
 */
#include "ui/controls/accent_button.h"

#include <cmath>
#include <memory>
#include <string>

#include "ui/controls/cairo_snapshot.h"
#include "ui/controls/desktop_look.h"
#include "ui/controls/shape_drawing.h"
#include "ui/controls/text_drawing.h"

namespace {

// Room around the title: the design's 46-point button around a 15-point title.
constexpr double kTitleSize = 15;
// With the 23-point title box, 23 + 2 × 11.5 gives the 46-point height at text scale 1.
constexpr double kVerticalPadding = 11.5;
constexpr double kHorizontalPadding = 24;

// Ids start at 1 because GObject reserves 0; slot 0 of the table stays null, as
// g_object_class_install_properties expects.
enum { PROP_TITLE = 1, N_PROPERTIES };
GParamSpec* properties[N_PROPERTIES];

// Scaled with the desktop's text: at scale 1.25 the 15-point title is drawn at 18.75 points.
kiv::TextStyle titleStyle(bool rightToLeft, const kiv::Palette& palette, double textScale) {
  return {.size = kTitleSize * textScale,
          .weight = PANGO_WEIGHT_SEMIBOLD,
          .color = palette.buttonTitle,
          .rightToLeft = rightToLeft};
}

}  // namespace

struct _KivAccentButton {
  GtkButton parent_instance;
  char* title;
};

G_DEFINE_FINAL_TYPE(KivAccentButton, kiv_accent_button, GTK_TYPE_BUTTON)

namespace {

void snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  KivAccentButton* self = KIV_ACCENT_BUTTON(widget);
  const kiv::DesktopLook look = kiv::desktopLook(widget);
  const bool focused = gtk_widget_is_focus(widget);
  const bool rightToLeft = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;
  kiv::appendCairoDrawing(widget, snapshot, [&](cairo_t* cr, double width, double height) {
    kiv::AccentButton::draw(cr, width, height, self->title ? self->title : "", focused, rightToLeft,
                            look.palette(), look.textScale);
  });
}

// As large as the title needs at the desktop's text scale; the window gives it more.
void measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
             int* minimumBaseline, int* naturalBaseline) {
  KivAccentButton* self = KIV_ACCENT_BUTTON(widget);
  const double scale = kiv::desktopLook(widget).textScale;
  // Measured with the standard palette and left-to-right, whatever the widget's actual look.
  const kiv::TextStyle style = titleStyle(false, kiv::colors::kStandard, scale);
  // At scale 1 with a title 100.3 points wide: minimum width 48, natural 48 + 101 = 149; height 23
  // + 23 = 46, or 58 at scale 1.25 (57.5 rounded up). Minimum and natural height are always equal.
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    *minimum = static_cast<int>(std::ceil(2 * kHorizontalPadding * scale));
    *natural =
        *minimum +
        static_cast<int>(std::ceil(kiv::naturalTextWidth(self->title ? self->title : "", style)));
  } else {
    *minimum = *natural = static_cast<int>(
        std::ceil(kiv::AccentButton::kTitleBox * scale + 2 * kVerticalPadding * scale));
  }
  *minimumBaseline = *naturalBaseline = -1;
}

// The ring follows the focus: every change of the focus state redraws the button.
void stateFlagsChanged(GtkWidget* widget, GtkStateFlags previous) {
  GTK_WIDGET_CLASS(kiv_accent_button_parent_class)->state_flags_changed(widget, previous);
  gtk_widget_queue_draw(widget);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  KivAccentButton* self = KIV_ACCENT_BUTTON(object);
  if (id == PROP_TITLE)
    g_value_set_string(value, self->title);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  // Goes through the public setter, so a property write also updates the accessible label, the
  // size and the notification.
  if (id == PROP_TITLE)
    kiv_accent_button_set_title(KIV_ACCENT_BUTTON(object), g_value_get_string(value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void finalize(GObject* object) {
  g_free(KIV_ACCENT_BUTTON(object)->title);
  G_OBJECT_CLASS(kiv_accent_button_parent_class)->finalize(object);
}

// Connected to both enter and leave; redraws whichever widget the focus controller is attached to.
void redraw(GtkEventControllerFocus* focus, gpointer) {
  gtk_widget_queue_draw(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(focus)));
}

}  // namespace

static void kiv_accent_button_class_init(KivAccentButtonClass* buttonClass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(buttonClass);
  objectClass->get_property = getProperty;
  objectClass->set_property = setProperty;
  objectClass->finalize = finalize;
  // With explicit notify, "notify::title" comes only from the setter's own call, so it fires only
  // when the title really changes.
  properties[PROP_TITLE] =
      g_param_spec_string("title", nullptr, nullptr, nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties(objectClass, N_PROPERTIES, properties);

  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(buttonClass);
  widgetClass->snapshot = snapshot;
  widgetClass->measure = measure;
  widgetClass->state_flags_changed = stateFlagsChanged;
  // A node name of its own: the theme's button rules (background, border, outline) skip it.
  gtk_widget_class_set_css_name(widgetClass, "accentbutton");
}

static void kiv_accent_button_init(KivAccentButton* self) {
  // Runs before g_object_new applies the "title" property, so the setter's first comparison is
  // against null.
  self->title = nullptr;
  GtkWidget* widget = GTK_WIDGET(self);
  // No child to lay out: the button measures its title itself.
  gtk_widget_set_layout_manager(widget, nullptr);
  gtk_widget_set_focusable(widget, TRUE);
  gtk_widget_set_focus_on_click(widget, TRUE);
  gtk_widget_set_cursor_from_name(widget, "pointer");
  // The focus widget changes without a state change while the window is inactive.
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(redraw), nullptr);
  g_signal_connect(focus, "leave", G_CALLBACK(redraw), nullptr);
  gtk_widget_add_controller(widget, focus);
}

GtkWidget* kiv_accent_button_new(const char* title) {
  return GTK_WIDGET(g_object_new(KIV_TYPE_ACCENT_BUTTON, "title", title, nullptr));
}

const char* kiv_accent_button_get_title(KivAccentButton* self) {
  return self->title ? self->title : "";
}

void kiv_accent_button_set_title(KivAccentButton* self, const char* title) {
  // An equal title, or null over null, changes nothing: no accessible update, resize or notify.
  if (g_strcmp0(self->title, title) == 0) return;
  g_free(self->title);
  // g_strdup of null stays null, which the getter and the drawing read as an empty title.
  self->title = g_strdup(title);
  gtk_accessible_update_property(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 self->title ? self->title : "", -1);
  gtk_widget_queue_resize(GTK_WIDGET(self));
  g_object_notify_by_pspec(G_OBJECT(self), properties[PROP_TITLE]);
}

namespace kiv::AccentButton {

void draw(cairo_t* cr, double width, double height, std::string_view title, bool focused,
          bool rightToLeft, const Palette& palette, double textScale) {
  cairo_save(cr);
  clipToBounds(cr, width, height);

  // The body sits 1 point inside each edge, and the gradient spans only its width: on a 200-point
  // button the colours run from x 1 to x 199 and stay constant vertically.
  Rect body{1, 1, width - 2, height - 2};
  std::unique_ptr<cairo_pattern_t, PatternDeleter> gradient(
      cairo_pattern_create_linear(body.x, 0, body.x + body.width, 0));
  // If Cairo cannot create the pattern, the body stays unpainted while the title and the ring
  // still draw.
  if (cairo_pattern_status(gradient.get()) == CAIRO_STATUS_SUCCESS) {
    const Color& start = palette.buttonStart;
    const Color& end = palette.buttonEnd;
    cairo_pattern_add_color_stop_rgba(gradient.get(), 0, start.red, start.green, start.blue, 1);
    cairo_pattern_add_color_stop_rgba(gradient.get(), 1, end.red, end.green, end.blue, 1);
    roundedRectanglePath(cr, body, 12);
    cairo_set_source(cr, gradient.get());
    cairo_fill(cr);
  }

  // The title's box is centred: (H - 21) / 2 from the top at scale 1, as tall as the text.
  const double box = kTitleBox * textScale;
  // At height 46 and scale 1 the box starts at (46 - 23 + 2) / 2 = 12.5, one point below exact
  // centring at 11.5.
  drawCenteredText(cr, title, {0, (height - box + 2) / 2, width, box},
                   titleStyle(rightToLeft, palette, textScale));

  if (focused) {
    // A ring 5 points inside the edge; a wider one grows inward.
    const double inset = 5 + (palette.focusRing - 1) / 2;
    roundedRectanglePath(cr, {inset, inset, width - 2 * inset, height - 2 * inset}, 8);
    setColor(cr, palette.buttonTitle);
    cairo_set_line_width(cr, palette.focusRing);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

}  // namespace kiv::AccentButton
