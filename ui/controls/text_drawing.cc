/*
 * Lays out text with Pango in the interface font and either draws it centred in a box or measures
 * its width on one line. Both paths style their layout through applyStyle, so measured and drawn
 * text get the same font, direction and accent.
 */
#include "ui/controls/text_drawing.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <memory>

namespace kiv {

namespace {

using Layout = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

void applyStyle(PangoLayout* layout, std::string_view text, const TextStyle& style) {
  PangoContext* context = pango_layout_get_context(layout);
  // The base direction comes from the style, and auto direction is off, so the text's first strong
  // character does not change it; context_changed makes the layout take up the context change.
  pango_context_set_base_dir(context,
                             style.rightToLeft ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  pango_layout_context_changed(layout);
  pango_layout_set_auto_dir(layout, FALSE);

  std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
      pango_font_description_new(), pango_font_description_free);
  pango_font_description_set_family(font.get(), interfaceFontFamily().c_str());
  pango_font_description_set_weight(font.get(), style.weight);
  // Absolute size: style.size is taken in the context's device units, not scaled by a resolution.
  pango_font_description_set_absolute_size(font.get(), style.size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font.get());
  // The length is passed explicitly, so the string_view needs no terminating NUL.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (style.accent) {
    const Color& c = style.accent->color;
    PangoAttrList* attributes = pango_attr_list_new();
    // Channels from 0 to 1 become 16-bit; the accent's alpha is not used.
    PangoAttribute* colour = pango_attr_foreground_new(static_cast<guint16>(c.red * 65535),
                                                       static_cast<guint16>(c.green * 65535),
                                                       static_cast<guint16>(c.blue * 65535));
    // Byte offsets into text: the colour covers [start, start + length).
    colour->start_index = static_cast<guint>(style.accent->start);
    colour->end_index = static_cast<guint>(style.accent->start + style.accent->length);
    pango_attr_list_insert(attributes, colour);
    pango_layout_set_attributes(layout, attributes);
    // The layout holds its own reference to the list, so this reference is dropped.
    pango_attr_list_unref(attributes);
  }
}

}  // namespace

const std::string& interfaceFontFamily() {
  // Computed once, on the first call, and kept; a later change of GTK's font setting is not seen.
  static const std::string family = [] {
    std::string result = "sans";
    // A display is checked first, so GTK settings are not asked for without one.
    GtkSettings* settings = gdk_display_get_default() ? gtk_settings_get_default() : nullptr;
    if (!settings) return result;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-font-name", &name, nullptr);
    if (name) {
      PangoFontDescription* font = pango_font_description_from_string(name);
      // A font setting with no family keeps "sans".
      if (const char* f = pango_font_description_get_family(font); f && *f) result = f;
      pango_font_description_free(font);
      g_free(name);
    }
    return result;
  }();
  return family;
}

void drawCenteredText(cairo_t* cr, std::string_view text, const Rect& box, const TextStyle& style) {
  // Empty text, or a box without area, draws nothing.
  if (text.empty() || box.width <= 0 || box.height <= 0) return;
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  cairo_clip(cr);

  Layout layout(pango_cairo_create_layout(cr), g_object_unref);
  applyStyle(layout.get(), text, style);
  // Wrapping, the ellipsis and centring all work against the box's width. No height is set, so
  // lines below the box are cut off by the clip.
  pango_layout_set_width(layout.get(), static_cast<int>(box.width * PANGO_SCALE));
  if (style.singleLine)
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  else
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);

  setColor(cr, style.color);
  // Pango draws the layout's top-left at the current point, here the box's top-left.
  cairo_move_to(cr, box.x, box.y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

double naturalTextWidth(std::string_view text, const TextStyle& style) {
  // A 1 × 1 surface only provides a context to make a layout. No width is set, so there is no
  // wrapping, and the logical width is that of the widest line.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  Layout layout(pango_cairo_create_layout(cr.get()), g_object_unref);
  applyStyle(layout.get(), text, style);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

}  // namespace kiv
