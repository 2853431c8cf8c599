/*
 * Wraps a Cairo drawing callback into a snapshot node that covers the widget's allocated width and
 * height.
 */
#include "ui/controls/cairo_snapshot.h"

#include "platform/guarded_call.h"

namespace kiv {

void appendCairoDrawing(GtkWidget* widget, GtkSnapshot* snapshot,
                        const std::function<void(cairo_t*, double width, double height)>& draw) {
  const double width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) return;
  graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  platform::guardedCall([&] { draw(cr, width, height); });
  // The context must be destroyed once the drawing is done; the node itself stays in the snapshot.
  cairo_destroy(cr);
}

}  // namespace kiv
