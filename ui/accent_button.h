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

  // Called once per click, per Space press and release while focused, and per performClick().
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  // Acts as if the button was clicked: runs the action when there is one.
  void performClick();

  // Whether the button is the focus widget of its window.
  bool hasFocus() const;

  // Keyboard handling of a push button, wired to the button's key and focus controllers: Space
  // pressed is noted and its auto-repeats are swallowed; its release clicks once; losing the
  // focus in between forgets the press (and redraws without the ring). The key handlers answer
  // whether the key was the button's.
  bool keyPressed(unsigned keyval);
  bool keyReleased(unsigned keyval);
  void focusLeft();

  // A primary-button click gesture released at (x, y) in the button's coordinates: clicks only
  // inside the button.
  void pointerReleased(double x, double y);

  // Paints the button into the bounds (0, 0, width, height), nothing outside them.
  static void draw(cairo_t* cr, double width, double height, std::string_view title, bool focused,
                   bool rightToLeft);

 private:
  void addController(GtkEventController* controller);

  GtkWidget* widget_ = nullptr;
  std::vector<GtkEventController*> controllers_;
  std::string title_;
  std::function<void()> action_;
  bool spaceDown_ = false;  // Space pressed while focused and not yet released
};

}  // namespace kiv
