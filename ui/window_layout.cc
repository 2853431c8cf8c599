/*
 * Holds each screen's fixed control frames and centres the logo-and-name group across the 800-wide
 * card.
 */
#include "ui/window_layout.h"

#include <cmath>

namespace kiv::WindowLayout {

ScreenFrames framesFor(Screen screen) {
  switch (screen) {
    case Screen::welcome:
      return {{75, 555, 650, 32}, Rect{240, 450, 320, 46}, {300, 530, 200, 32}};
    case Screen::working:
      return {{100, 472, 600, 48}, std::nullopt, {300, 530, 200, 32}};
    case Screen::failure:
    case Screen::applicationRunning:
      return {{100, 415, 600, 45}, Rect{240, 470, 320, 46}, {300, 525, 200, 32}};
    case Screen::complete:
      return {{100, 419, 600, 46}, Rect{240, 470, 320, 46}, {300, 530, 200, 32}};
  }
  // Reached only for a value outside the listed screens; it gives the Welcome frames.
  return framesFor(Screen::welcome);
}

BrandFrames brandFrames(double naturalNameWidth, double textScale) {
  // Example: natural width 100.2 at scale 1 gives w 105, logo 64, x (800 − 64 − 105) / 2 = 315.5,
  // so the name starts at 379.5.
  const double w = std::ceil(naturalNameWidth) + 4;
  const double logo = 64 * textScale;  // the logo and the gap after it
  const double x = (kWidth - logo - w) * 0.5;
  return {{x, 43, 56 * textScale, 64 * textScale}, {x + logo, 49, w, 60}};
}

}  // namespace kiv::WindowLayout
