#pragma once
#include <cairo.h>
#include <pango/pango.h>

#include <string_view>

#include "ui/colors.h"
#include "ui/shape_drawing.h"

namespace kiv {

// How a text is drawn: system sans font at a size in points, weight, colour and base direction.
struct TextStyle {
  double size = 13;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  Color color = colors::kWhite;
  bool rightToLeft = false;
};

// Draws text centred across the box's width, starting at the box's top, wrapping at its width and
// clipped to the box.
void drawCenteredText(cairo_t* cr, std::string_view text, const Rect& box, const TextStyle& style);

}  // namespace kiv
