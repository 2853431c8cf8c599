#include "ui/controls/accent_button.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "locale/installer_locale.h"
#include "platform/guarded_call.h"
#include "ui/controls/cairo_snapshot.h"
#include "ui/controls/colors.h"
#include "ui/controls/shape_drawing.h"
#include "ui/controls/text_drawing.h"

namespace kiv {

// Lets the widget class reach the button's private drawing state.
struct AccentButtonAccess {
  static void snapshot(const AccentButton& button, cairo_t* cr, double width, double height) {
    AccentButton::draw(cr, width, height, button.title_, button.hasFocus(),
                       InstallerLocale::rightToLeft());
  }
};

}  // namespace kiv

namespace {

// A GtkButton whose whole look is drawn by its C++ owner; no child, no theme drawing.
struct KivAccentButton {
  GtkButton parent_instance;
  const kiv::AccentButton* owner;
};
struct KivAccentButtonClass {
  GtkButtonClass parent_class;
};

G_DEFINE_TYPE(KivAccentButton, kiv_accent_button, GTK_TYPE_BUTTON)

void kivAccentButtonSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = reinterpret_cast<KivAccentButton*>(widget);
  if (!self->owner) return;
  kiv::appendCairoDrawing(widget, snapshot, [self](cairo_t* cr, double width, double height) {
    kiv::AccentButtonAccess::snapshot(*self->owner, cr, width, height);
  });
}

// The ring follows the focus: every change of the focus state redraws the button.
void kivAccentButtonStateFlagsChanged(GtkWidget* widget, GtkStateFlags previous) {
  GTK_WIDGET_CLASS(kiv_accent_button_parent_class)->state_flags_changed(widget, previous);
  gtk_widget_queue_draw(widget);
}

void kiv_accent_button_class_init(KivAccentButtonClass* buttonClass) {
  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(buttonClass);
  widgetClass->snapshot = kivAccentButtonSnapshot;
  widgetClass->state_flags_changed = kivAccentButtonStateFlagsChanged;
  // A node name of its own: the theme's button rules (background, border, outline) skip it.
  gtk_widget_class_set_css_name(widgetClass, "accentbutton");
}

void redraw(GtkEventControllerFocus* focus, gpointer) {
  gtk_widget_queue_draw(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(focus)));
}

void kiv_accent_button_init(KivAccentButton* self) {
  self->owner = nullptr;
  // The focus widget changes without a state change while the window is inactive.
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(redraw), nullptr);
  g_signal_connect(focus, "leave", G_CALLBACK(redraw), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(self), focus);
}

}  // namespace

namespace kiv {

AccentButton::AccentButton(std::string title) : title_(std::move(title)) {
  widget_ = GTK_WIDGET(g_object_ref_sink(g_object_new(kiv_accent_button_get_type(), nullptr)));
  reinterpret_cast<KivAccentButton*>(widget_)->owner = this;
  gtk_widget_set_focusable(widget_, TRUE);
  gtk_widget_set_focus_on_click(widget_, TRUE);
  gtk_widget_set_cursor_from_name(widget_, "pointer");
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title_.c_str(), -1);
  clicked_ =
      g_signal_connect(widget_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) noexcept {
                         platform::guardedCall([&] {
                           auto* button = static_cast<AccentButton*>(self);
                           if (button->action_) button->action_();
                         });
                       }),
                       this);
}

AccentButton::~AccentButton() {
  g_signal_handler_disconnect(widget_, clicked_);
  reinterpret_cast<KivAccentButton*>(widget_)->owner = nullptr;
  g_object_unref(widget_);
}

void AccentButton::setTitle(std::string title) {
  title_ = std::move(title);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title_.c_str(), -1);
  gtk_widget_queue_draw(widget_);
}

void AccentButton::performClick() {
  g_signal_emit_by_name(widget_, "clicked");
}

bool AccentButton::hasFocus() const {
  return gtk_widget_is_focus(widget_);
}

void AccentButton::draw(cairo_t* cr, double width, double height, std::string_view title,
                        bool focused, bool rightToLeft) {
  cairo_save(cr);
  clipToBounds(cr, width, height);

  Rect body{1, 1, width - 2, height - 2};
  std::unique_ptr<cairo_pattern_t, PatternDeleter> gradient(
      cairo_pattern_create_linear(body.x, 0, body.x + body.width, 0));
  if (cairo_pattern_status(gradient.get()) == CAIRO_STATUS_SUCCESS) {
    const Color& start = colors::kButtonStart;
    const Color& end = colors::kButtonEnd;
    cairo_pattern_add_color_stop_rgba(gradient.get(), 0, start.red, start.green, start.blue, 1);
    cairo_pattern_add_color_stop_rgba(gradient.get(), 1, end.red, end.green, end.blue, 1);
    roundedRectanglePath(cr, body, 12);
    cairo_set_source(cr, gradient.get());
    cairo_fill(cr);
  }

  drawCenteredText(cr, title, {0, (height - 21) / 2, width, 23},
                   {.size = 15,
                    .weight = PANGO_WEIGHT_SEMIBOLD,
                    .color = colors::kWhite,
                    .rightToLeft = rightToLeft});

  if (focused) {
    roundedRectanglePath(cr, {5, 5, width - 10, height - 10}, 8);
    setColor(cr, colors::kWhite);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

}  // namespace kiv
