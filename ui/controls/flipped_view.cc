/*
 * Implements a GTK container that places its children at fixed frames inside a design size, grows
 * taller when children need more than their frames, and draws a back and a front Cairo drawing
 * around them. Its C++ state lives in a heap ViewState owned by the instance. place() serves both
 * measure and size_allocate, so the height asked for matches the layout. Snapshot records the two
 * drawings as render nodes and reuses them until the size changes or set_needs_display drops them.
 * Focus follows an explicit order when one is set, otherwise GTK's default handling.
 */
#include "ui/controls/flipped_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/check.h"
#include "platform/guarded_call.h"
#include "ui/controls/colors.h"

namespace {

using kiv::Rect;

// A child with the frame it was given; place() may widen, heighten and push down that frame but
// never changes it.
struct Child {
  GtkWidget* widget;
  Rect frame;
};

// Where a child goes once the children above it have taken the room they need.
struct Placement {
  GtkWidget* widget;
  Rect box;
};

// The view's state; its C++ members live here, owned by the instance.
struct ViewState {
  double width = 0;
  double height = 0;
  std::vector<Child> children;  // in the order added: later ones are in front
  // Children in tab order; when empty, GTK's default focus handling applies.
  std::vector<GtkWidget*> focusOrder;
  kiv::FlippedView::Drawing back = kiv::FlippedView::drawBackground;
  kiv::FlippedView::Drawing front;
  GskRenderNode* backNode = nullptr;  // the kept drawings, or null until drawn
  GskRenderNode* frontNode = nullptr;
  int drawnWidth = 0;
  int drawnHeight = 0;

  Child* find(GtkWidget* widget) {
    auto found = std::find_if(children.begin(), children.end(),
                              [&](const Child& child) { return child.widget == widget; });
    // The pointer stays valid only until children is resized.
    return found == children.end() ? nullptr : &*found;
  }
  void forgetDrawings() {
    g_clear_pointer(&backNode, gsk_render_node_unref);
    g_clear_pointer(&frontNode, gsk_render_node_unref);
  }
};

enum { PROP_DESIGN_WIDTH = 1, PROP_DESIGN_HEIGHT, N_PROPERTIES };
GParamSpec* properties[N_PROPERTIES];

}  // namespace

struct _KivFlippedView {
  GtkWidget parent_instance;
  ViewState* state;
};

G_DEFINE_FINAL_TYPE(KivFlippedView, kiv_flipped_view, GTK_TYPE_WIDGET)

namespace {

// Each shown child in its frame, grown to what it needs at the view's width, and pushed down by
// the growth of the children above it.
std::vector<Placement> place(const ViewState& state, double width, double& grownBy) {
  std::vector<const Child*> shown;
  for (const Child& child : state.children)
    if (gtk_widget_get_visible(child.widget)) shown.push_back(&child);
  // Stable, so children with equal tops keep their order of addition.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Child* a, const Child* b) { return a->frame.y < b->frame.y; });
  std::vector<Placement> placed;
  std::vector<Rect> frames;    // each placed child's frame
  std::vector<double> pushed;  // how far each placed child's bottom moved down
  grownBy = 0;
  for (const Child* child : shown) {
    const Rect& frame = child->frame;
    int minimumWidth = 0, naturalWidth = 0;
    gtk_widget_measure(child->widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimumWidth, &naturalWidth,
                       nullptr, nullptr);
    // Frame width raised to the child's minimum, then capped at the view's width: frame 100,
    // minimum 140, view 120 gives 120.
    const double boxWidth = std::min(std::max(frame.width, double(minimumWidth)), width);
    int minimumHeight = 0, naturalHeight = 0;
    gtk_widget_measure(child->widget, GTK_ORIENTATION_VERTICAL, static_cast<int>(boxWidth),
                       &minimumHeight, &naturalHeight, nullptr, nullptr);
    const double boxHeight = std::max(frame.height, double(minimumHeight));
    double push = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
      const Rect& above = frames[i];
      // Only earlier children that end at or above this top can push it, by their largest push: a
      // 20-point frame at y 0 grown to 30 pushes a child framed at y 40 down to 50. Overlapping
      // children push nothing.
      if (above.y + above.height <= frame.y) push = std::max(push, pushed[i]);
    }
    // Centred on the frame, then kept inside the view: a 140-wide box from a 100-wide frame at x 0
    // starts at -20 and is clamped to 0.
    const double x = std::clamp(frame.x + (frame.width - boxWidth) / 2, 0.0, width - boxWidth);
    placed.push_back({child->widget, {x, frame.y + push, boxWidth, boxHeight}});
    frames.push_back(frame);
    // How far this bottom moved: its own push plus its own growth; grownBy keeps the largest of
    // these.
    pushed.push_back(push + boxHeight - frame.height);
    grownBy = std::max(grownBy, pushed.back());
  }
  return placed;
}

ViewState& stateOf(GtkWidget* widget) {
  return *KIV_FLIPPED_VIEW(widget)->state;
}

// Width is fixed at the design width; height is the design height plus the growth place() finds at
// that width, rounded up. The for-size argument is not used.
void measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
             int* minimumBaseline, int* naturalBaseline) {
  const ViewState& state = stateOf(widget);
  double size = state.width;
  if (orientation == GTK_ORIENTATION_VERTICAL) {
    double grownBy = 0;
    place(state, state.width, grownBy);
    size = state.height + grownBy;
  }
  *minimum = *natural = static_cast<int>(std::ceil(size));
  *minimumBaseline = *naturalBaseline = -1;
}

// Lays out at the allocated width, which can differ from the design width measure used; boxes are
// rounded to whole pixels and placed by translation.
void sizeAllocate(GtkWidget* widget, int width, int, int) {
  double grownBy = 0;
  for (const Placement& placement : place(stateOf(widget), width, grownBy)) {
    const Rect& box = placement.box;
    const graphene_point_t origin =
        GRAPHENE_POINT_INIT(static_cast<float>(box.x), static_cast<float>(box.y));
    GskTransform* at = gsk_transform_translate(nullptr, &origin);
    gtk_widget_allocate(placement.widget, static_cast<int>(std::lround(box.width)),
                        static_cast<int>(std::lround(box.height)), -1, at);
  }
}

template <typename Draw>
GskRenderNode* record(int width, int height, Draw draw) {
  graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GskRenderNode* node = gsk_cairo_node_new(&bounds);
  cairo_t* cr = gsk_cairo_node_get_draw_context(node);
  kiv::platform::guardedCall([&] { draw(cr); });
  // Destroying the context finishes the node's recording; the caller owns the returned node.
  cairo_destroy(cr);
  return node;
}

void snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  ViewState& state = stateOf(widget);
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  const bool drawn = width > 0 && height > 0;
  // backNode stands for both nodes, since they are always recorded and forgotten together; a new
  // size re-records them.
  if (drawn && (!state.backNode || state.drawnWidth != width || state.drawnHeight != height)) {
    state.forgetDrawings();
    state.backNode = record(width, height, [&](cairo_t* cr) {
      if (state.back) state.back(cr, width, height);
    });
    state.frontNode = record(width, height, [&](cairo_t* cr) {
      if (state.front) state.front(cr, width, height);
    });
    state.drawnWidth = width;
    state.drawnHeight = height;
  }
  // Back drawing first, then the children in the order added, then the front drawing over them; a
  // view with no size draws only its children.
  if (drawn) gtk_snapshot_append_node(snapshot, state.backNode);
  for (const Child& child : state.children)
    gtk_widget_snapshot_child(widget, child.widget, snapshot);
  if (drawn) gtk_snapshot_append_node(snapshot, state.frontNode);
}

bool isForward(GtkDirectionType direction) {
  return direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_DOWN ||
         direction == GTK_DIR_RIGHT;
}

// Moves the focus to the next child of the focus order; false past either end, so the window
// wraps around.
gboolean focus(GtkWidget* widget, GtkDirectionType direction) {
  const ViewState& state = stateOf(widget);
  if (state.focusOrder.empty())
    return GTK_WIDGET_CLASS(kiv_flipped_view_parent_class)->focus(widget, direction);
  std::vector<GtkWidget*> chain;
  for (GtkWidget* child : state.focusOrder)
    if (gtk_widget_get_visible(child) && gtk_widget_is_sensitive(child) &&
        gtk_widget_get_focusable(child))
      chain.push_back(child);
  if (!isForward(direction)) std::reverse(chain.begin(), chain.end());
  GtkWidget* current = gtk_widget_get_focus_child(widget);
  auto next = std::find(chain.begin(), chain.end(), current);
  // Starts after the current focus child, or at the chain's start when no chained child holds the
  // focus; forward from the last child finds nothing and returns FALSE.
  next = next == chain.end() ? chain.begin() : next + 1;
  for (; next != chain.end(); ++next)
    if (gtk_widget_child_focus(*next, direction)) return TRUE;
  return FALSE;
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  const ViewState& state = *KIV_FLIPPED_VIEW(object)->state;
  if (id == PROP_DESIGN_WIDTH)
    g_value_set_double(value, state.width);
  else if (id == PROP_DESIGN_HEIGHT)
    g_value_set_double(value, state.height);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  KivFlippedView* self = KIV_FLIPPED_VIEW(object);
  if (id == PROP_DESIGN_WIDTH)
    kiv_flipped_view_set_design_size(self, g_value_get_double(value), self->state->height);
  else if (id == PROP_DESIGN_HEIGHT)
    kiv_flipped_view_set_design_size(self, self->state->width, g_value_get_double(value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void dispose(GObject* object) {
  ViewState& state = *KIV_FLIPPED_VIEW(object)->state;
  state.focusOrder.clear();
  // The list is emptied first, so a second dispose finds nothing to unparent.
  for (const Child& child : std::exchange(state.children, {})) gtk_widget_unparent(child.widget);
  state.forgetDrawings();
  G_OBJECT_CLASS(kiv_flipped_view_parent_class)->dispose(object);
}

void finalize(GObject* object) {
  // The state is freed only here; after dispose it remains, empty, for any later reads.
  delete KIV_FLIPPED_VIEW(object)->state;
  G_OBJECT_CLASS(kiv_flipped_view_parent_class)->finalize(object);
}

}  // namespace

static void kiv_flipped_view_class_init(KivFlippedViewClass* viewClass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(viewClass);
  objectClass->get_property = getProperty;
  objectClass->set_property = setProperty;
  objectClass->dispose = dispose;
  objectClass->finalize = finalize;
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  properties[PROP_DESIGN_WIDTH] =
      g_param_spec_double("design-width", nullptr, nullptr, 0, G_MAXDOUBLE, 0, flags);
  properties[PROP_DESIGN_HEIGHT] =
      g_param_spec_double("design-height", nullptr, nullptr, 0, G_MAXDOUBLE, 0, flags);
  g_object_class_install_properties(objectClass, N_PROPERTIES, properties);

  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(viewClass);
  widgetClass->measure = measure;
  widgetClass->size_allocate = sizeAllocate;
  widgetClass->snapshot = snapshot;
  widgetClass->focus = focus;
}

static void kiv_flipped_view_init(KivFlippedView* self) {
  self->state = new ViewState;
  gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
}

GtkWidget* kiv_flipped_view_new(double width, double height) {
  return GTK_WIDGET(
      g_object_new(KIV_TYPE_FLIPPED_VIEW, "design-width", width, "design-height", height, nullptr));
}

// Only queues a resize; the kept drawings are re-recorded at snapshot if the allocation changes.
void kiv_flipped_view_set_design_size(KivFlippedView* self, double width, double height) {
  self->state->width = width;
  self->state->height = height;
  gtk_widget_queue_resize(GTK_WIDGET(self));
}

// Drops both nodes so the next snapshot records them again even at the same size, as needed when
// anything the drawings read changes.
void kiv_flipped_view_set_needs_display(KivFlippedView* self) {
  self->state->forgetDrawings();
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

namespace kiv::FlippedView {

void setDrawings(KivFlippedView* view, Drawing back, Drawing front) {
  view->state->back = std::move(back);
  view->state->front = std::move(front);
  kiv_flipped_view_set_needs_display(view);
}

void addSubview(KivFlippedView* view, GtkWidget* child, const Rect& frame) {
  // A duplicate add is a checked failure, as is setFrame or frame on a widget that was never
  // added.
  KIV_CHECK(!view->state->find(child), "a child is added once");
  view->state->children.push_back({child, frame});
  gtk_widget_set_parent(child, GTK_WIDGET(view));
}

void setFrame(KivFlippedView* view, GtkWidget* child, const Rect& frame) {
  Child* found = view->state->find(child);
  KIV_CHECK(found, "a child of this view");
  found->frame = frame;
  // Only the layout changes; the kept drawings are re-recorded only if the view's own size
  // changes.
  gtk_widget_queue_resize(GTK_WIDGET(view));
}

Rect frame(KivFlippedView* view, GtkWidget* child) {
  Child* found = view->state->find(child);
  KIV_CHECK(found, "a child of this view");
  return found->frame;
}

void setFocusOrder(KivFlippedView* view, std::vector<GtkWidget*> order) {
  // Stored as given, without checking that each entry is a child; focus() filters out hidden,
  // insensitive and unfocusable ones at each move.
  view->state->focusOrder = std::move(order);
}

void drawBackground(cairo_t* cr, double width, double height) {
  cairo_save(cr);
  clipToBounds(cr, width, height);
  setColor(cr, colors::kWhite);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace kiv::FlippedView
