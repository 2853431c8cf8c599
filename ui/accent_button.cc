/*
 * Draws and drives a custom button on a GTK drawing area. The constructor registers a draw
 * function plus click, focus and key controllers that call back into the object through its this
 * pointer. Every activation path ends in performClick, which runs action_ when one is set. The
 * destructor detaches the draw function and each recorded controller before dropping its
 * reference. Space activates only on a release that follows a press made while focused, and the
 * pointer activates only on a release inside the widget.
 */
#include "ui/accent_button.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "locale/installer_locale.h"
#include "platform/guarded_call.h"
#include "ui/colors.h"
#include "ui/shape_drawing.h"
#include "ui/text_drawing.h"

namespace kiv {

AccentButton::AccentButton(std::string title) : title_(std::move(title)) {
  // g_object_ref_sink takes ownership of the floating reference, so the button holds one reference
  // that the destructor releases; the accessible role makes assistive tools treat the drawing area
  // as a button.
  widget_ = GTK_WIDGET(g_object_ref_sink(
      g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_BUTTON, nullptr)));
  gtk_widget_set_focusable(widget_, TRUE);
  gtk_widget_set_focus_on_click(widget_, TRUE);
  gtk_widget_set_cursor_from_name(widget_, "pointer");
  // The title doubles as the accessible label, and setTitle keeps the two in step.
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title_.c_str(), -1);
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(widget_),
      +[](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) noexcept {
        auto* button = static_cast<AccentButton*>(self);
        platform::guardedCall([&] {
          draw(cr, width, height, button->title_, button->hasFocus(),
               InstallerLocale::rightToLeft());
        });
      },
      this, nullptr);

  GtkGesture* click = gtk_gesture_click_new();
  // Only the primary mouse button triggers the gesture.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  g_signal_connect(
      click, "released",
      G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer self) noexcept {
        platform::guardedCall([&] { static_cast<AccentButton*>(self)->pointerReleased(x, y); });
      }),
      this);
  // addController records each controller so the destructor can remove it.
  addController(GTK_EVENT_CONTROLLER(click));

  GtkEventController* focus = gtk_event_controller_focus_new();
  // Focus entering only redraws to show the ring; focus leaving also clears a pending space press.
  g_signal_connect(focus, "enter",
                   G_CALLBACK(+[](GtkEventControllerFocus*, gpointer self) noexcept {
                     gtk_widget_queue_draw(static_cast<AccentButton*>(self)->widget_);
                   }),
                   this);
  g_signal_connect(focus, "leave",
                   G_CALLBACK(+[](GtkEventControllerFocus*, gpointer self) noexcept {
                     platform::guardedCall([&] { static_cast<AccentButton*>(self)->focusLeft(); });
                   }),
                   this);
  addController(focus);

  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed",
                   G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType,
                                  gpointer self) noexcept -> gboolean {
                     // The result tells GTK whether the key was handled, so a handled space stops
                     // propagating.
                     return platform::guardedCall(
                         [&] { return static_cast<AccentButton*>(self)->keyPressed(key); });
                   }),
                   this);
  g_signal_connect(
      keys, "key-released",
      G_CALLBACK(
          +[](GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer self) noexcept {
            platform::guardedCall([&] { static_cast<AccentButton*>(self)->keyReleased(key); });
          }),
      this);
  addController(keys);
}

AccentButton::~AccentButton() {
  // Clearing the draw function and removing the controllers first means a widget kept alive by
  // another reference no longer calls back into this object.
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(widget_), nullptr, nullptr, nullptr);
  for (GtkEventController* controller : controllers_)
    gtk_widget_remove_controller(widget_, controller);
  g_object_unref(widget_);
}

void AccentButton::addController(GtkEventController* controller) {
  gtk_widget_add_controller(widget_, controller);
  controllers_.push_back(controller);
}

void AccentButton::setTitle(std::string title) {
  title_ = std::move(title);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 title_.c_str(), -1);
  gtk_widget_queue_draw(widget_);
}

void AccentButton::performClick() {
  if (action_) action_();
}

bool AccentButton::hasFocus() const {
  return gtk_widget_is_focus(widget_);
}

namespace {

bool isSpace(unsigned keyval) {
  return keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space;
}

}  // namespace

bool AccentButton::keyPressed(unsigned keyval) {
  if (!isSpace(keyval)) return false;
  spaceDown_ = true;  // an auto-repeat finds it set already and changes nothing
  return true;
}

bool AccentButton::keyReleased(unsigned keyval) {
  if (!isSpace(keyval)) return false;
  // A release counts only if a press was seen and not cancelled; exchange also clears the flag, so
  // one press gives at most one click.
  if (!std::exchange(spaceDown_, false)) return false;
  performClick();
  return true;
}

void AccentButton::focusLeft() {
  // Losing focus cancels a held space, so pressing space and tabbing away does not click on
  // release.
  spaceDown_ = false;
  gtk_widget_queue_draw(widget_);
}

void AccentButton::pointerReleased(double x, double y) {
  // A release outside the widget, after dragging off it, does not click.
  if (gtk_widget_contains(widget_, x, y)) performClick();
}

void AccentButton::draw(cairo_t* cr, double width, double height, std::string_view title,
                        bool focused, bool rightToLeft) {
  cairo_save(cr);
  // Between save and restore, the clip and source changes stay local to this draw.
  clipToBounds(cr, width, height);

  // The body is inset one pixel on each side, and the gradient runs left to right across it.
  Rect body{1, 1, width - 2, height - 2};
  std::unique_ptr<cairo_pattern_t, PatternDeleter> gradient(
      cairo_pattern_create_linear(body.x, 0, body.x + body.width, 0));
  // If the pattern cannot be created, the fill is skipped but the title is still drawn.
  if (cairo_pattern_status(gradient.get()) == CAIRO_STATUS_SUCCESS) {
    const Color& start = colors::kButtonStart;
    const Color& end = colors::kButtonEnd;
    cairo_pattern_add_color_stop_rgba(gradient.get(), 0, start.red, start.green, start.blue, 1);
    cairo_pattern_add_color_stop_rgba(gradient.get(), 1, end.red, end.green, end.blue, 1);
    roundedRectanglePath(cr, body, 12);
    cairo_set_source(cr, gradient.get());
    cairo_fill(cr);
  }

  // A 23-pixel text box is placed as if centring 21 pixels: for height 44 it starts at y = 11.5.
  drawCenteredText(cr, title, {0, (height - 21) / 2, width, 23},
                   {.size = 15,
                    .weight = PANGO_WEIGHT_SEMIBOLD,
                    .color = colors::kWhite,
                    .rightToLeft = rightToLeft});

  if (focused) {
    // The focus ring sits 5 pixels inside the edge, with radius 8 inside the body's radius of 12.
    roundedRectanglePath(cr, {5, 5, width - 10, height - 10}, 8);
    setColor(cr, colors::kWhite);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

}  // namespace kiv
