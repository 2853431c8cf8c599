#pragma once
#include <cairo.h>
#include <pango/pango.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/controls/colors.h"
#include "ui/controls/shape_drawing.h"

namespace kiv {

// A run of a text drawn in another colour: byte offset and length.
struct TextAccent {
  std::size_t start = 0;
  std::size_t length = 0;
  Color color;
};

// How a text is drawn: the interface font at a size in points, weight, colour and base direction.
struct TextStyle {
  double size = 13;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  Color color = colors::kWhite;
  bool rightToLeft = false;
  bool singleLine = false;  // no wrapping: a text too wide ends in an ellipsis
  std::optional<TextAccent> accent;
};

// The desktop's interface font family (GTK's font setting), or "sans" without a display.
const std::string& interfaceFontFamily();

// Draws text centred across the box's width, starting at the box's top, wrapping at its width and
// clipped to the box.
void drawCenteredText(cairo_t* cr, std::string_view text, const Rect& box, const TextStyle& style);

// The width of the text on one line, in points.
double naturalTextWidth(std::string_view text, const TextStyle& style);

}  // namespace kiv
