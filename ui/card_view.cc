#include "ui/card_view.h"

#include <gtk/gtk.h>

#include "ui/window_layout.h"

namespace kiv {

CardView::CardView() {
  // Children are clipped to the rounded outline that the style's radius gives.
  gtk_widget_add_css_class(widget(), "kiv-card");
}

void CardView::drawCard(cairo_t* cr, double width, double height) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  fillRoundedRectangle(cr, {0, 0, width, height}, WindowLayout::kCornerRadius, colors::kWhite);
  cairo_restore(cr);
}

void CardView::drawBorder(cairo_t* cr, double width, double height) {
  const double inset = WindowLayout::kBorderWidth / 2;
  cairo_save(cr);
  roundedRectanglePath(cr, {inset, inset, width - 2 * inset, height - 2 * inset},
                       WindowLayout::kCornerRadius - inset);
  setColor(cr, WindowLayout::kBorder);
  cairo_set_line_width(cr, WindowLayout::kBorderWidth);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void CardView::draw(cairo_t* cr, double width, double height) const {
  drawCard(cr, width, height);
}

void CardView::drawFront(cairo_t* cr, double width, double height) const {
  drawBorder(cr, width, height);
}

}  // namespace kiv
