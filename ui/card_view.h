#pragma once
#include <cairo.h>

#include "ui/controls/colors.h"

typedef struct _GtkWidget GtkWidget;

// The window's root view: a white card with a border drawn over its children, its corners
// rounded where the display shows transparent windows and square where it would show them
// black; outside rounded corners it is transparent. Its colours follow the desktop's contrast.
namespace kiv::CardView {

// A KivFlippedView of the window's design size that draws the card.
GtkWidget* create();

// Paints the white card, transparent outside the corners.
void drawCard(cairo_t* cr, double width, double height, const Palette& palette, bool rounded);
// Strokes the border along the inside of the card's edge.
void drawBorder(cairo_t* cr, double width, double height, const Palette& palette, bool rounded);

}  // namespace kiv::CardView
