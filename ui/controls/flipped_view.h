#pragma once
#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "ui/controls/shape_drawing.h"

// A surface of a design size that places its children by frames, from the top-left corner, y
// growing downward: the window's root view and the artwork. It paints a drawing under its
// children and another over them (a white fill and nothing by default), and keeps both until its
// size changes or set_needs_display asks again, so that a child's redraw does not repaint it.
//
// A child that needs more room than its frame (a larger text, a longer translation) gets it: it
// grows downward, keeping its frame's centre across, and pushes every child whose frame starts
// below its frame's bottom down as far; the view grows by what the lowest child was pushed, so
// its window grows with it. Hidden children take no room.
G_BEGIN_DECLS
#define KIV_TYPE_FLIPPED_VIEW (kiv_flipped_view_get_type())
G_DECLARE_FINAL_TYPE(KivFlippedView, kiv_flipped_view, KIV, FLIPPED_VIEW, GtkWidget)

// A view of the design size (the "design-width" and "design-height" properties).
GtkWidget* kiv_flipped_view_new(double width, double height);
void kiv_flipped_view_set_design_size(KivFlippedView* self, double width, double height);
// Drops the kept drawings: they run again for the next frame.
void kiv_flipped_view_set_needs_display(KivFlippedView* self);
G_END_DECLS

namespace kiv::FlippedView {

// Paints into the bounds (0, 0, width, height).
using Drawing = std::function<void(cairo_t* cr, double width, double height)>;

// Replaces the drawings under and over the children.
void setDrawings(KivFlippedView* view, Drawing back, Drawing front = {});

// Adds child in front of the existing children, in the frame given.
void addSubview(KivFlippedView* view, GtkWidget* child, const Rect& frame);
// Moves and resizes a child's frame.
void setFrame(KivFlippedView* view, GtkWidget* child, const Rect& frame);
// The child's frame as given; its allocation may be larger and lower (see above).
Rect frame(KivFlippedView* view, GtkWidget* child);

// The keyboard focus moves through these children in this order (Tab forward, Shift+Tab back;
// arrows alike), skipping hidden and disabled ones; empty: GTK's own order by position.
void setFocusOrder(KivFlippedView* view, std::vector<GtkWidget*> order);

// Fills the bounds with opaque white, with the context's current compositing operator.
void drawBackground(cairo_t* cr, double width, double height);

}  // namespace kiv::FlippedView
