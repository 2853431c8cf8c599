/*
 * Cairo helpers for source colours, rounded-rectangle paths and clipping to a view's bounds. Each
 * path helper starts a new path first, so leftover path segments are not filled or clipped with
 * it.
 */
#include "ui/controls/shape_drawing.h"

#include <algorithm>
#include <numbers>

namespace kiv {

void setColor(cairo_t* cr, const Color& color) {
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

void roundedRectanglePath(cairo_t* cr, const Rect& rect, double radius) {
  cairo_new_path(cr);
  // The radius is clamped to [0, half the shorter side]; a negative size gives 0 and a plain
  // rectangle. Example: 200 × 10 with radius 20 → 5.
  double r = std::clamp(radius, 0.0, std::max(0.0, std::min(rect.width, rect.height) / 2));
  if (r <= 0) {
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    return;
  }
  constexpr double kQuarter = std::numbers::pi / 2;
  double left = rect.x, top = rect.y, right = rect.x + rect.width, bottom = rect.y + rect.height;
  cairo_new_sub_path(cr);
  // Clockwise in y-down coordinates, from the top-right corner round to the top-left.
  cairo_arc(cr, right - r, top + r, r, -kQuarter, 0);
  cairo_arc(cr, right - r, bottom - r, r, 0, kQuarter);
  cairo_arc(cr, left + r, bottom - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, left + r, top + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

void fillRoundedRectangle(cairo_t* cr, const Rect& rect, double radius, const Color& color) {
  roundedRectanglePath(cr, rect, radius);
  setColor(cr, color);
  cairo_fill(cr);
}

void clipToBounds(cairo_t* cr, double width, double height) {
  cairo_new_path(cr);
  cairo_rectangle(cr, 0, 0, std::max(0.0, width), std::max(0.0, height));
  cairo_clip(cr);
}

}  // namespace kiv
