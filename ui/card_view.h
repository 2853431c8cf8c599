#pragma once
#include "ui/controls/flipped_view.h"

namespace kiv {

// The window's root view: a white card with rounded corners and a 1-point border drawn over its
// subviews; outside the corners it is transparent.
class CardView : public FlippedView {
 public:
  CardView();

  // Paints the white card, transparent outside the rounded corners.
  static void drawCard(cairo_t* cr, double width, double height);
  // Strokes the border along the inside of the card's edge.
  static void drawBorder(cairo_t* cr, double width, double height);

  void draw(cairo_t* cr, double width, double height) const override;
  void drawFront(cairo_t* cr, double width, double height) const override;
};

}  // namespace kiv
