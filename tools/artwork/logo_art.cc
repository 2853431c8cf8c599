#include <numbers>

#include "tools/artwork/artwork.h"

namespace kiv::artwork {

namespace {

constexpr double kLeft = 10, kTop = 6, kRight = 102, kBottom = 116, kRadius = 22, kFold = 30;

// A portrait tile with its top-right corner folded: a page, for an office suite.
void tilePath(cairo_t* cr, double grow) {
  constexpr double q = std::numbers::pi / 2;
  double l = kLeft - grow, t = kTop - grow, r = kRight + grow, b = kBottom + grow;
  double rad = kRadius + grow;
  cairo_new_path(cr);
  cairo_move_to(cr, l + rad, t);
  cairo_line_to(cr, r - kFold - 4, t);
  cairo_curve_to(cr, r - kFold + 2, t, r - kFold + 4, t + 1, r - kFold + 8, t + 5);
  cairo_line_to(cr, r - 5, t + kFold - 8);
  cairo_curve_to(cr, r - 1, t + kFold - 4, r, t + kFold - 2, r, t + kFold + 4);
  cairo_arc(cr, r - rad, b - rad, rad, 0, q);
  cairo_arc(cr, l + rad, b - rad, rad, q, 2 * q);
  cairo_arc(cr, l + rad, t + rad, rad, 2 * q, 3 * q);
  cairo_close_path(cr);
}

}  // namespace

void drawLogo(cairo_t* cr) {
  // Soft coloured shadow under the tile.
  cairo_save(cr);
  cairo_translate(cr, 0, 5);
  for (int step = 7; step >= 0; --step) {
    tilePath(cr, step * 0.7 - 2);
    cairo_set_source_rgba(cr, 1.0, 0.25, 0.12, 0.035);
    cairo_fill(cr);
  }
  cairo_restore(cr);

  // The tile in the accent gradient, from FF6430 at the top left to FF3025 at the bottom right.
  tilePath(cr, 0);
  cairo_pattern_t* accent = cairo_pattern_create_linear(kLeft, kTop, kRight, kBottom);
  cairo_pattern_add_color_stop_rgb(accent, 0, 1.0, 100 / 255.0, 48 / 255.0);
  cairo_pattern_add_color_stop_rgb(accent, 1, 1.0, 48 / 255.0, 37 / 255.0);
  cairo_set_source(cr, accent);
  cairo_fill(cr);
  cairo_pattern_destroy(accent);

  // A gentle sheen over the upper half.
  cairo_save(cr);
  tilePath(cr, 0);
  cairo_clip(cr);
  cairo_pattern_t* sheen = cairo_pattern_create_linear(0, kTop, 0, kTop + 70);
  cairo_pattern_add_color_stop_rgba(sheen, 0, 1, 1, 1, 0.22);
  cairo_pattern_add_color_stop_rgba(sheen, 1, 1, 1, 1, 0);
  cairo_set_source(cr, sheen);
  cairo_paint(cr);
  cairo_restore(cr);

  // The folded corner.
  double foldX = kRight - kFold, foldY = kTop + kFold;
  cairo_new_path(cr);
  cairo_move_to(cr, foldX + 6, kTop + 3);
  cairo_line_to(cr, kRight - 3, foldY - 6);
  cairo_line_to(cr, foldX + 9, foldY);
  cairo_arc(cr, foldX + 9, foldY - 9, 9, std::numbers::pi / 2, std::numbers::pi);
  cairo_close_path(cr);
  cairo_pattern_t* fold = cairo_pattern_create_linear(foldX, foldY, kRight, kTop);
  cairo_pattern_add_color_stop_rgba(fold, 0, 1, 0.86, 0.80, 1);
  cairo_pattern_add_color_stop_rgba(fold, 1, 1, 1, 1, 1);
  cairo_set_source(cr, fold);
  cairo_fill(cr);

  // A geometric white "K": a stem and two strokes meeting just right of it.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 13);
  cairo_move_to(cr, 38, 38);
  cairo_line_to(cr, 38, 94);
  cairo_stroke(cr);
  cairo_move_to(cr, 71, 40);
  cairo_line_to(cr, 47, 66);
  cairo_line_to(cr, 73, 94);
  cairo_stroke(cr);
}

}  // namespace kiv::artwork
