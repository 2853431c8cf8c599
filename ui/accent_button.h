#pragma once
#include <cairo.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkEventController GtkEventController;

namespace kiv {

// The primary action button: a rounded orange-to-red gradient with a white title, focusable by
// keyboard, with a white ring while it has the focus.
class AccentButton {
 public:
  explicit AccentButton(std::string title = {});
  ~AccentButton();
  AccentButton(const AccentButton&) = delete;
  AccentButton& operator=(const AccentButton&) = delete;

  // The GTK widget; the button keeps a reference to it for its own lifetime.
  GtkWidget* widget() const { return widget_; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title);

  // Called on every click, Space key press while focused, and performClick().
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  // Acts as if the button was clicked: runs the action when there is one.
  void performClick();

  // Whether the button is the focus widget of its window.
  bool hasFocus() const;

  // Paints the button into the bounds (0, 0, width, height), nothing outside them.
  static void draw(cairo_t* cr, double width, double height, std::string_view title, bool focused,
                   bool rightToLeft);

 private:
  void addController(GtkEventController* controller);

  GtkWidget* widget_ = nullptr;
  std::vector<GtkEventController*> controllers_;
  std::string title_;
  std::function<void()> action_;
};

}  // namespace kiv
