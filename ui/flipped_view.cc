/*
 * Lets a C++ FlippedView paint a GtkFixed's background and foreground around its positioned
 * children, and choose the keyboard focus order. The view creates and sinks the widget, then
 * stores itself in the widget's owner field. Its destructor clears that field before dropping its
 * reference. Every snapshot paints the owner's draw layer, then the children, then the owner's
 * drawFront layer, each through its own cairo node covering the widget's bounds. Children are
 * placed at a frame's origin and given the frame's size as their size request.
 */
#include "ui/flipped_view.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace {

// A GtkFixed whose background is painted by its C++ owner before the children.
struct KivFlippedWidget {
  GtkFixed parent_instance;
  const kiv::FlippedView* owner;
};
struct KivFlippedWidgetClass {
  GtkFixedClass parent_class;
};

G_DEFINE_TYPE(KivFlippedWidget, kiv_flipped_widget, GTK_TYPE_FIXED)

void kivFlippedWidgetSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = reinterpret_cast<KivFlippedWidget*>(widget);
  double width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  // Without an owner or with a zero size, neither layer is drawn, and only the children are
  // painted.
  const bool drawn = self->owner && width > 0 && height > 0;
  graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  if (drawn) {
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
    self->owner->draw(cr, width, height);
    cairo_destroy(cr);
  }
  // The children are snapshotted between the two layers, so whatever drawFront paints lies on top
  // of them.
  GTK_WIDGET_CLASS(kiv_flipped_widget_parent_class)->snapshot(widget, snapshot);
  if (drawn) {
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
    self->owner->drawFront(cr, width, height);
    cairo_destroy(cr);
  }
}

// Tab forward, down and right walk the focus order as given. Backward, up and left walk it
// reversed.
bool isForward(GtkDirectionType direction) {
  return direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_DOWN ||
         direction == GTK_DIR_RIGHT;
}

// Moves the focus to the next control of the owner's focus order; false past either end, so the
// window wraps around.
gboolean kivFlippedWidgetFocus(GtkWidget* widget, GtkDirectionType direction) {
  auto* self = reinterpret_cast<KivFlippedWidget*>(widget);
  if (!self->owner || self->owner->focusOrder().empty())
    return GTK_WIDGET_CLASS(kiv_flipped_widget_parent_class)->focus(widget, direction);
  // Only visible, sensitive and focusable entries count. For example, with the order {primary,
  // secondary, close}, secondary hidden and the focus on primary, Tab gives the chain {primary,
  // close} and moves to close.
  std::vector<GtkWidget*> chain;
  for (GtkWidget* child : self->owner->focusOrder())
    if (gtk_widget_get_visible(child) && gtk_widget_is_sensitive(child) &&
        gtk_widget_get_focusable(child))
      chain.push_back(child);
  if (!isForward(direction)) std::reverse(chain.begin(), chain.end());
  GtkWidget* current = gtk_widget_get_focus_child(widget);
  auto next = std::find(chain.begin(), chain.end(), current);
  // When the current focus child is not in the chain, the walk starts at the chain's first entry;
  // otherwise it starts just after the current one.
  next = next == chain.end() ? chain.begin() : next + 1;
  for (; next != chain.end(); ++next)
    if (gtk_widget_child_focus(*next, direction)) return TRUE;
  return FALSE;
}

void kiv_flipped_widget_class_init(KivFlippedWidgetClass* widgetClass) {
  GTK_WIDGET_CLASS(widgetClass)->snapshot = kivFlippedWidgetSnapshot;
  GTK_WIDGET_CLASS(widgetClass)->focus = kivFlippedWidgetFocus;
}

void kiv_flipped_widget_init(KivFlippedWidget* self) {
  self->owner = nullptr;
  // Children and drawing are clipped to the widget's bounds.
  gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
}

}  // namespace

namespace kiv {

FlippedView::FlippedView()
    : widget_(GTK_WIDGET(g_object_ref_sink(g_object_new(kiv_flipped_widget_get_type(), nullptr)))) {
  reinterpret_cast<KivFlippedWidget*>(widget_)->owner = this;
}

FlippedView::~FlippedView() {
  // Cleared before the unref, so a snapshot or focus call the widget still receives falls back to
  // plain GtkFixed behaviour.
  reinterpret_cast<KivFlippedWidget*>(widget_)->owner = nullptr;
  g_object_unref(widget_);
}

void FlippedView::setSize(double width, double height) {
  // The cast truncates, so a width of 798.6 requests 798 pixels.
  gtk_widget_set_size_request(widget_, static_cast<int>(width), static_cast<int>(height));
}

void FlippedView::addSubview(GtkWidget* child, const Rect& frame) {
  gtk_widget_set_size_request(child, static_cast<int>(frame.width), static_cast<int>(frame.height));
  gtk_fixed_put(GTK_FIXED(widget_), child, frame.x, frame.y);
}

void FlippedView::setFrame(GtkWidget* child, const Rect& frame) {
  // Unlike addSubview, this only moves and resizes a child that has already been put.
  gtk_widget_set_size_request(child, static_cast<int>(frame.width), static_cast<int>(frame.height));
  gtk_fixed_move(GTK_FIXED(widget_), child, frame.x, frame.y);
}

void FlippedView::drawBackground(cairo_t* cr, double width, double height) {
  // The clip and colour stay inside this save and restore pair, leaving later drawing on the same
  // context unaffected.
  cairo_save(cr);
  clipToBounds(cr, width, height);
  setColor(cr, colors::kWhite);
  cairo_paint(cr);
  cairo_restore(cr);
}

void FlippedView::draw(cairo_t* cr, double width, double height) const {
  drawBackground(cr, width, height);
}

// By default the front layer paints nothing.
void FlippedView::drawFront(cairo_t*, double, double) const {}

}  // namespace kiv
