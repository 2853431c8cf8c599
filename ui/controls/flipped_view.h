#pragma once
#include <cairo.h>

#include <vector>

#include "ui/controls/shape_drawing.h"

typedef struct _GtkWidget GtkWidget;

namespace kiv {

// A plain white surface that places its subviews by their top-left corner, y growing downward;
// the window's root view and the base of the artwork.
class FlippedView {
 public:
  FlippedView();
  virtual ~FlippedView();
  FlippedView(const FlippedView&) = delete;
  FlippedView& operator=(const FlippedView&) = delete;

  // The GTK widget; the view keeps a reference to it for its own lifetime.
  GtkWidget* widget() const { return widget_; }

  // Sets the view's own size in points.
  void setSize(double width, double height);

  // Adds child in front of the existing subviews, in the frame given.
  void addSubview(GtkWidget* child, const Rect& frame);

  // Moves and resizes a subview.
  void setFrame(GtkWidget* child, const Rect& frame);

  // The keyboard focus moves through these subviews in this order (Tab forward, Shift+Tab back;
  // arrows alike), skipping hidden and disabled ones; empty: GTK's own order by position.
  void setFocusOrder(std::vector<GtkWidget*> order) { focusOrder_ = std::move(order); }
  const std::vector<GtkWidget*>& focusOrder() const { return focusOrder_; }

  // Fills the bounds with opaque white, with the context's current compositing operator.
  static void drawBackground(cairo_t* cr, double width, double height);

  // Drops the kept drawing: draw() and drawFront() run again for the next frame.
  void setNeedsDisplay();

  // Paints the whole bounds. The drawing is kept for the frames that follow (a subview's redraw
  // does not repaint it); it runs again when the size changes or after setNeedsDisplay().
  virtual void draw(cairo_t* cr, double width, double height) const;

  // Paints over the subviews; nothing by default. Kept like draw().
  virtual void drawFront(cairo_t* cr, double width, double height) const;

 private:
  GtkWidget* widget_ = nullptr;
  std::vector<GtkWidget*> focusOrder_;
};

}  // namespace kiv
