#pragma once
#include <cairo.h>

#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace kiv {

// The primary action button: a GtkButton that draws a rounded orange-to-red gradient with a white
// title, and a white ring while it has the focus. GTK gives it its keyboard handling (Enter and
// Space on the focused button), click area and accessibility (role button, press action).
class AccentButton {
 public:
  explicit AccentButton(std::string title = {});
  ~AccentButton();
  AccentButton(const AccentButton&) = delete;
  AccentButton& operator=(const AccentButton&) = delete;

  // The GTK widget; the button keeps a reference to it for its own lifetime.
  GtkWidget* widget() const { return widget_; }

  // The title is also the button's accessible name.
  const std::string& title() const { return title_; }
  void setTitle(std::string title);

  // Called once per click of the GtkButton: pointer, keyboard, assistive technology.
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  // Clicks the button as GTK does: runs the action when there is one.
  void performClick();

  // Whether the button is the focus widget of its window.
  bool hasFocus() const;

  // Paints the button into the bounds (0, 0, width, height), nothing outside them.
  static void draw(cairo_t* cr, double width, double height, std::string_view title, bool focused,
                   bool rightToLeft);

 private:
  friend struct AccentButtonAccess;

  GtkWidget* widget_ = nullptr;
  unsigned long clicked_ = 0;  // the "clicked" handler's id
  std::string title_;
  std::function<void()> action_;
};

}  // namespace kiv
