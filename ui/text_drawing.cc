/*
 * Draws one string with Pango on a Cairo context, clipped to a box and wrapped at its width; the
 * save/restore pair keeps the caller's clip, path and colour unchanged.
 */
#include "ui/text_drawing.h"

#include <pango/pangocairo.h>

#include <memory>

namespace kiv {

void drawCenteredText(cairo_t* cr, std::string_view text, const Rect& box, const TextStyle& style) {
  // Returns before cairo_save, so empty text or a box with no area leaves the context untouched.
  if (text.empty() || box.width <= 0 || box.height <= 0) return;
  cairo_save(cr);
  // Drops any path the caller left, so the clip is exactly the box.
  cairo_new_path(cr);
  cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  cairo_clip(cr);

  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr),
                                                                 g_object_unref);
  PangoContext* context = pango_layout_get_context(layout.get());
  pango_context_set_base_dir(context,
                             style.rightToLeft ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  // The layout must be told its context changed, or it keeps the old base direction; auto
  // direction is off so the text's first letters cannot override the style.
  pango_layout_context_changed(layout.get());
  pango_layout_set_auto_dir(layout.get(), FALSE);

  std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
      pango_font_description_from_string("sans"), pango_font_description_free);
  pango_font_description_set_weight(font.get(), style.weight);
  // Pango sizes are in units of 1/PANGO_SCALE (1024): size 13 becomes 13312, in device units
  // rather than points.
  pango_font_description_set_absolute_size(font.get(), style.size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_width(layout.get(), static_cast<int>(box.width * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));

  setColor(cr, style.color);
  // The layout starts at the box's top-left; centring comes from the alignment across the layout
  // width.
  cairo_move_to(cr, box.x, box.y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

}  // namespace kiv
