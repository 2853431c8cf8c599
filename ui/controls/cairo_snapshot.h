#pragma once
#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>

namespace kiv {

// Draws a widget's whole area with Cairo into its snapshot; nothing while it has no size. A
// failure of draw is a bug and ends the process (it runs inside GTK's callback).
void appendCairoDrawing(GtkWidget* widget, GtkSnapshot* snapshot,
                        const std::function<void(cairo_t*, double width, double height)>& draw);

}  // namespace kiv
