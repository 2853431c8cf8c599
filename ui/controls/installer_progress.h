#pragma once
#include <cairo.h>

typedef struct _GtkWidget GtkWidget;

namespace kiv {

// The progress bar: a rounded track with a coral bar showing a percentage or, when indeterminate,
// a band sweeping from left to right. A progress bar to assistive technology: value 0 to 100,
// busy while indeterminate.
class InstallerProgress {
 public:
  // What the drawing depends on.
  struct Appearance {
    double value = 0;  // percentage, 0 to 100, not clamped
    bool indeterminate = false;
    double position = 0;  // leading edge of the indeterminate band
    bool reduceMotion = false;
  };

  static constexpr unsigned kTickMilliseconds = 40;
  static constexpr double kStep = 6;
  static constexpr double kBandWidth = 120;

  InstallerProgress();
  ~InstallerProgress();
  InstallerProgress(const InstallerProgress&) = delete;
  InstallerProgress& operator=(const InstallerProgress&) = delete;

  // The GTK widget; the bar keeps a reference to it for its own lifetime.
  GtkWidget* widget() const { return widget_; }

  double doubleValue() const { return value_; }
  // Stores the value and requests a redraw.
  void setDoubleValue(double value);

  bool isIndeterminate() const { return indeterminate_; }
  void setIndeterminate(bool indeterminate);

  // Starts the sweep timer on the main loop; under reduce motion only redraws (static band).
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return animation_ != 0; }

  double position() const { return position_; }
  // One timer step: advances the band by the view's current width, then requests a redraw.
  void tick();

  // The band's leading edge one step after position, in a view width wide.
  static double nextPosition(double position, double width);

  // GTK's own setting: animations disabled on the default GtkSettings (or no display).
  static bool reduceMotion();

  // Paints the bar into the bounds (0, 0, width, height), nothing outside them.
  static void draw(cairo_t* cr, double width, double height, const Appearance& appearance);

 private:
  friend struct InstallerProgressAccess;

  GtkWidget* widget_ = nullptr;
  unsigned animation_ = 0;  // GLib source id of the running sweep timer, 0 when stopped
  double position_ = 0;
  double value_ = 0;
  bool indeterminate_ = false;
};

}  // namespace kiv
