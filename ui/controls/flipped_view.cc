#include "ui/controls/flipped_view.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace {

// A GtkFixed whose background is painted by its C++ owner before the children. The owner's
// drawing is kept as render nodes until the size changes or the owner asks for a new one: a
// redraw of one child then repaints only that child, not the whole view under it.
struct KivFlippedWidget {
  GtkFixed parent_instance;
  const kiv::FlippedView* owner;
  GskRenderNode* back;   // the owner's draw(), or null until drawn
  GskRenderNode* front;  // the owner's drawFront()
  int width;
  int height;
};
struct KivFlippedWidgetClass {
  GtkFixedClass parent_class;
};

G_DEFINE_TYPE(KivFlippedWidget, kiv_flipped_widget, GTK_TYPE_FIXED)

void forgetDrawing(KivFlippedWidget* self) {
  g_clear_pointer(&self->back, gsk_render_node_unref);
  g_clear_pointer(&self->front, gsk_render_node_unref);
}

template <typename Draw>
GskRenderNode* record(int width, int height, Draw draw) {
  graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GskRenderNode* node = gsk_cairo_node_new(&bounds);
  cairo_t* cr = gsk_cairo_node_get_draw_context(node);
  draw(cr);
  cairo_destroy(cr);
  return node;
}

void kivFlippedWidgetSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = reinterpret_cast<KivFlippedWidget*>(widget);
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  const bool drawn = self->owner && width > 0 && height > 0;
  if (drawn && (!self->back || self->width != width || self->height != height)) {
    forgetDrawing(self);
    self->back = record(width, height, [&](cairo_t* cr) { self->owner->draw(cr, width, height); });
    self->front =
        record(width, height, [&](cairo_t* cr) { self->owner->drawFront(cr, width, height); });
    self->width = width;
    self->height = height;
  }
  if (drawn) gtk_snapshot_append_node(snapshot, self->back);
  GTK_WIDGET_CLASS(kiv_flipped_widget_parent_class)->snapshot(widget, snapshot);
  if (drawn) gtk_snapshot_append_node(snapshot, self->front);
}

void kivFlippedWidgetFinalize(GObject* object) {
  forgetDrawing(reinterpret_cast<KivFlippedWidget*>(object));
  G_OBJECT_CLASS(kiv_flipped_widget_parent_class)->finalize(object);
}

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
  std::vector<GtkWidget*> chain;
  for (GtkWidget* child : self->owner->focusOrder())
    if (gtk_widget_get_visible(child) && gtk_widget_is_sensitive(child) &&
        gtk_widget_get_focusable(child))
      chain.push_back(child);
  if (!isForward(direction)) std::reverse(chain.begin(), chain.end());
  GtkWidget* current = gtk_widget_get_focus_child(widget);
  auto next = std::find(chain.begin(), chain.end(), current);
  next = next == chain.end() ? chain.begin() : next + 1;
  for (; next != chain.end(); ++next)
    if (gtk_widget_child_focus(*next, direction)) return TRUE;
  return FALSE;
}

void kiv_flipped_widget_class_init(KivFlippedWidgetClass* widgetClass) {
  GTK_WIDGET_CLASS(widgetClass)->snapshot = kivFlippedWidgetSnapshot;
  GTK_WIDGET_CLASS(widgetClass)->focus = kivFlippedWidgetFocus;
  G_OBJECT_CLASS(widgetClass)->finalize = kivFlippedWidgetFinalize;
}

void kiv_flipped_widget_init(KivFlippedWidget* self) {
  self->owner = nullptr;
  self->back = nullptr;
  self->front = nullptr;
  self->width = 0;
  self->height = 0;
  gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
}

}  // namespace

namespace kiv {

FlippedView::FlippedView()
    : widget_(GTK_WIDGET(g_object_ref_sink(g_object_new(kiv_flipped_widget_get_type(), nullptr)))) {
  reinterpret_cast<KivFlippedWidget*>(widget_)->owner = this;
}

FlippedView::~FlippedView() {
  reinterpret_cast<KivFlippedWidget*>(widget_)->owner = nullptr;
  g_object_unref(widget_);
}

void FlippedView::setSize(double width, double height) {
  gtk_widget_set_size_request(widget_, static_cast<int>(width), static_cast<int>(height));
}

void FlippedView::addSubview(GtkWidget* child, const Rect& frame) {
  gtk_widget_set_size_request(child, static_cast<int>(frame.width), static_cast<int>(frame.height));
  gtk_fixed_put(GTK_FIXED(widget_), child, frame.x, frame.y);
}

void FlippedView::setFrame(GtkWidget* child, const Rect& frame) {
  gtk_widget_set_size_request(child, static_cast<int>(frame.width), static_cast<int>(frame.height));
  gtk_fixed_move(GTK_FIXED(widget_), child, frame.x, frame.y);
}

void FlippedView::setNeedsDisplay() {
  forgetDrawing(reinterpret_cast<KivFlippedWidget*>(widget_));
  gtk_widget_queue_draw(widget_);
}

void FlippedView::drawBackground(cairo_t* cr, double width, double height) {
  cairo_save(cr);
  clipToBounds(cr, width, height);
  setColor(cr, colors::kWhite);
  cairo_paint(cr);
  cairo_restore(cr);
}

void FlippedView::draw(cairo_t* cr, double width, double height) const {
  drawBackground(cr, width, height);
}

void FlippedView::drawFront(cairo_t*, double, double) const {}

}  // namespace kiv
