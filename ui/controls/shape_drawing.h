#pragma once
#include <cairo.h>

#include "ui/controls/colors.h"

namespace kiv {

// A rectangle in a view's top-left-origin coordinates.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Sets an sRGB colour as the source.
void setColor(cairo_t* cr, const Color& color);

// Replaces the path with a rounded rectangle; a radius beyond half the width or height is reduced
// to that half.
void roundedRectanglePath(cairo_t* cr, const Rect& rect, double radius);

// Fills a rounded rectangle with a colour, with the context's current compositing operator.
void fillRoundedRectangle(cairo_t* cr, const Rect& rect, double radius, const Color& color);

// Clips to the rectangle (0, 0, width, height) and intersects with the current clip.
void clipToBounds(cairo_t* cr, double width, double height);

// Owns a cairo pattern.
struct PatternDeleter {
  void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};

}  // namespace kiv
