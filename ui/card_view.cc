/*
 * Builds the window's root card as a flipped view whose back drawing fills the card and whose
 * front drawing strokes the border over the children.
 */
#include "ui/card_view.h"

#include <gtk/gtk.h>

#include "ui/controls/desktop_look.h"
#include "ui/controls/flipped_view.h"
#include "ui/window_layout.h"

namespace kiv::CardView {

GtkWidget* create() {
  GtkWidget* view = kiv_flipped_view_new(WindowLayout::kWidth, WindowLayout::kHeight);
  FlippedView::setDrawings(
      KIV_FLIPPED_VIEW(view),
      [view](cairo_t* cr, double width, double height) {
        // The look is read each time the view records its drawings, so palette and corners follow
        // the desktop from then on.
        const DesktopLook look = desktopLook(view);
        drawCard(cr, width, height, look.palette(), look.composited);
      },
      [view](cairo_t* cr, double width, double height) {
        const DesktopLook look = desktopLook(view);
        drawBorder(cr, width, height, look.palette(), look.composited);
      });
  // Children are clipped to the rounded outline that the style's radius gives.
  gtk_widget_add_css_class(view, "kiv-card");
  return view;
}

void drawCard(cairo_t* cr, double width, double height, const Palette& palette, bool rounded) {
  cairo_save(cr);
  // SOURCE replaces rather than blends, so the pixels outside the rounded corners end up fully
  // transparent instead of keeping what was there.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  fillRoundedRectangle(cr, {0, 0, width, height}, rounded ? WindowLayout::kCornerRadius : 0,
                       palette.background);
  cairo_restore(cr);
}

void drawBorder(cairo_t* cr, double width, double height, const Palette& palette, bool rounded) {
  // The stroke is centred on its path, so half the width inward keeps it inside the bounds; at
  // width 2 the path sits 1 point in and the radius shrinks by 1 to stay concentric.
  const double inset = palette.borderWidth / 2;
  cairo_save(cr);
  roundedRectanglePath(cr, {inset, inset, width - 2 * inset, height - 2 * inset},
                       rounded ? WindowLayout::kCornerRadius - inset : 0);
  setColor(cr, palette.border);
  cairo_set_line_width(cr, palette.borderWidth);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace kiv::CardView
