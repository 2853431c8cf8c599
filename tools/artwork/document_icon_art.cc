/*
 * Draws a document icon with Cairo and Pango in a 256-unit square: a page with a folded corner and
 * a soft shadow, a glyph for the document type, and a coloured badge with the type's label across
 * the page's lower left. One palette per type feeds every step. drawDocumentIcon calls the page,
 * the glyph and the badge in that order, so each layer paints over the one before. Shapes are
 * built as paths by helpers that take a grow amount, which the shadow uses to enlarge them.
 */
#include <pango/pangocairo.h>

#include <numbers>

#include "tools/artwork/artwork.h"

namespace kiv::artwork {

namespace {

struct Rgb {
  double r, g, b;
};
// Splits a 0xRRGGBB value into channels from 0 to 1; 0x4C8DF6 gives red 0x4C / 255, about 0.30.
constexpr Rgb hex(unsigned value) {
  return {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

// The colours of one document type: a light and a dark end of its gradient, and its main tone.
struct Palette {
  // tint is the pale start of the fold's gradient and the background of the sheet, slide and
  // picture glyphs; label is the badge's text.
  Rgb light, main, dark, tint;
  const char* label;
};

Palette paletteOf(DocumentType type) {
  switch (type) {
    case DocumentType::docx:
      return {hex(0x4C8DF6), hex(0x2B6DE8), hex(0x1B52C4), hex(0xDCE8FD), "DOCX"};
    case DocumentType::xlsx:
      return {hex(0x2FC078), hex(0x1A9A5A), hex(0x117543), hex(0xD6F3E4), "XLSX"};
    case DocumentType::pptx:
      return {hex(0xFF9E45), hex(0xF27B1F), hex(0xD9600D), hex(0xFDE6D2), "PPTX"};
    case DocumentType::pdf:
      return {hex(0xF2605E), hex(0xE13B3B), hex(0xBF2629), hex(0xFADADA), "PDF"};
  }
  // Reached only for a value outside the four enumerators.
  return {};
}

void set(cairo_t* cr, const Rgb& c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Traces the four corners clockwise from the top right. Starting a new sub-path keeps the first
// arc from being joined to an earlier current point. r should not exceed half of w or h.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  constexpr double q = std::numbers::pi / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -q, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, q);
  cairo_arc(cr, x + r, y + h - r, r, q, 2 * q);
  cairo_arc(cr, x + r, y + r, r, 2 * q, 3 * q);
  cairo_close_path(cr);
}

// The page's box inside the 256-unit square, its corner radius, and the length of the fold's
// edges.
constexpr double kLeft = 44, kTop = 14, kRight = 212, kBottom = 242, kRadius = 16, kFold = 54;

// The page outline with its top-right corner folded away.
void pagePath(cairo_t* cr, double grow = 0) {
  constexpr double q = std::numbers::pi / 2;
  // grow moves every edge and the radius outward, while the fold's cut keeps its length kFold.
  double l = kLeft - grow, t = kTop - grow, r = kRight + grow, b = kBottom + grow,
         rad = kRadius + grow;
  cairo_new_path(cr);
  cairo_move_to(cr, l + rad, t);
  cairo_line_to(cr, r - kFold, t);
  cairo_line_to(cr, r, t + kFold);
  cairo_arc(cr, r - rad, b - rad, rad, 0, q);
  cairo_arc(cr, l + rad, b - rad, rad, q, 2 * q);
  cairo_arc(cr, l + rad, t + rad, rad, 2 * q, 3 * q);
  cairo_close_path(cr);
}

// A soft shadow: the shape grown step by step in faint layers, moved down.
void softShadow(cairo_t* cr, void (*shape)(cairo_t*, double), double offsetY, double alpha) {
  cairo_save(cr);
  cairo_translate(cr, 0, offsetY);
  // Nine layers shrink from 7.2 units of growth down to 0. Each adds its alpha where it covers, so
  // the centre, under all nine, is darkest and the outer rim, under one, is faintest.
  for (int step = 8; step >= 0; --step) {
    shape(cr, step * 0.9);
    cairo_set_source_rgba(cr, 0.11, 0.17, 0.29, alpha);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void drawPage(cairo_t* cr, const Palette& palette) {
  // The shadow comes first so the page paints over its middle.
  softShadow(cr, pagePath, 5, 0.022);
  pagePath(cr);
  cairo_pattern_t* paper = cairo_pattern_create_linear(0, kTop, 0, kBottom);
  cairo_pattern_add_color_stop_rgb(paper, 0, 1, 1, 1);
  cairo_pattern_add_color_stop_rgb(paper, 1, 0.955, 0.966, 0.982);
  cairo_set_source(cr, paper);
  // Keeps the path so the border stroke that follows can reuse it.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(paper);
  cairo_set_source_rgb(cr, 0.84, 0.87, 0.91);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);

  // The folded corner, lying on the page with its own small shadow.
  double foldX = kRight - kFold, foldY = kTop + kFold;
  cairo_new_path(cr);
  // A shadow triangle offset by 2 units, filled before the fold so the fold covers most of it.
  cairo_move_to(cr, foldX - 2, kTop + 2);
  cairo_line_to(cr, kRight - 2, foldY + 2);
  cairo_line_to(cr, foldX + 10, foldY + 6);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0.11, 0.17, 0.29, 0.10);
  cairo_fill(cr);
  cairo_new_path(cr);
  cairo_move_to(cr, foldX, kTop);
  cairo_line_to(cr, kRight, foldY);
  cairo_line_to(cr, foldX + 12, foldY);
  // Rounds the fold's inner corner with a 12-unit quarter arc from its bottom edge to its left
  // edge.
  cairo_arc(cr, foldX + 12, foldY - 12, 12, std::numbers::pi / 2, std::numbers::pi);
  cairo_close_path(cr);
  // The gradient runs from the tint at the fold's inner corner to white at the page's corner.
  cairo_pattern_t* fold = cairo_pattern_create_linear(foldX, foldY, kRight, kTop);
  cairo_pattern_add_color_stop_rgb(fold, 0, palette.tint.r, palette.tint.g, palette.tint.b);
  cairo_pattern_add_color_stop_rgb(fold, 1, 1, 1, 1);
  cairo_set_source(cr, fold);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(fold);
  set(cr, palette.main, 0.35);
  cairo_set_line_width(cr, 2);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void bar(cairo_t* cr, double x, double y, double w, double h, const Rgb& color, double alpha = 1) {
  // A radius of half the height makes a pill with fully round ends.
  roundedRect(cr, x, y, w, h, h / 2);
  set(cr, color, alpha);
  cairo_fill(cr);
}

// Paragraph lines under a heading.
void drawTextGlyph(cairo_t* cr, const Palette& p) {
  bar(cr, 72, 70, 76, 12, p.main);
  const double widths[] = {112, 100, 112, 84, 106};
  for (int i = 0; i < 5; ++i) bar(cr, 72, 96 + i * 17, widths[i], 8, p.main, 0.38);
}

// A small table with a coloured header row and one highlighted cell.
void drawSheetGlyph(cairo_t* cr, const Palette& p) {
  // With 4 rows each is 22 units high. The header row spans 74 to 96, and the highlighted cell is
  // the middle column of the third row.
  double x = 70, y = 74, w = 116, h = 88, rows = 4, columns = 3;
  roundedRect(cr, x, y, w, h, 8);
  set(cr, p.tint);
  cairo_fill(cr);
  cairo_save(cr);
  roundedRect(cr, x, y, w, h, 8);
  // Clips to the rounded box so the square header and cell fills keep its rounded corners.
  cairo_clip(cr);
  cairo_rectangle(cr, x, y, w, h / rows);
  set(cr, p.main);
  cairo_fill(cr);
  cairo_rectangle(cr, x + w / columns, y + 2 * h / rows, w / columns, h / rows);
  set(cr, p.main, 0.45);
  cairo_fill(cr);
  cairo_restore(cr);
  set(cr, p.main, 0.55);
  cairo_set_line_width(cr, 2);
  // Horizontal lines start at row 2 because the header fill already marks the first boundary;
  // vertical lines start below the header.
  for (int row = 2; row < rows; ++row) {
    cairo_move_to(cr, x, y + row * h / rows);
    cairo_line_to(cr, x + w, y + row * h / rows);
  }
  for (int column = 1; column < columns; ++column) {
    cairo_move_to(cr, x + column * w / columns, y + h / rows);
    cairo_line_to(cr, x + column * w / columns, y + h);
  }
  cairo_stroke(cr);
  roundedRect(cr, x + 1, y + 1, w - 2, h - 2, 7);
  set(cr, p.main, 0.7);
  cairo_stroke(cr);
}

// A slide with a pie chart and rising bars.
void drawSlideGlyph(cairo_t* cr, const Palette& p) {
  roundedRect(cr, 66, 72, 124, 84, 8);
  set(cr, p.tint);
  cairo_fill_preserve(cr);
  set(cr, p.main, 0.7);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  double cx = 102, cy = 114, r = 25;
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
  set(cr, p.main, 0.45);
  cairo_fill(cr);
  cairo_move_to(cr, cx, cy);
  // The full-tone slice runs clockwise from the top to 60 degrees, 150 degrees in all, over the
  // paler full circle.
  cairo_arc(cr, cx, cy, r, -std::numbers::pi / 2, std::numbers::pi / 3);
  cairo_close_path(cr);
  set(cr, p.main);
  cairo_fill(cr);
  const double heights[] = {22, 36, 50};
  for (int i = 0; i < 3; ++i) {
    // Bars share a bottom at 140 and stand 14 units apart, growing taller and more opaque from
    // left to right: alpha 0.6, 0.8 and 1.0.
    double top = 140 - heights[i];
    roundedRect(cr, 140 + i * 14, top, 9, heights[i], 3);
    set(cr, p.dark, 0.6 + i * 0.2);
    cairo_fill(cr);
  }
}

// A picture with a sun and hills above two lines of text.
void drawPrintGlyph(cairo_t* cr, const Palette& p) {
  double x = 70, y = 70, w = 116, h = 64;
  roundedRect(cr, x, y, w, h, 8);
  set(cr, p.tint);
  cairo_fill(cr);
  cairo_save(cr);
  roundedRect(cr, x, y, w, h, 8);
  cairo_clip(cr);
  cairo_new_path(cr);
  cairo_arc(cr, x + 86, y + 20, 9, 0, 2 * std::numbers::pi);
  set(cr, p.main, 0.55);
  cairo_fill(cr);
  // The hills start and end 4 units outside the picture and are clipped to it, so no side edge of
  // the hill shape shows.
  cairo_move_to(cr, x - 4, y + h);
  cairo_line_to(cr, x + 34, y + 26);
  cairo_line_to(cr, x + 62, y + 48);
  cairo_line_to(cr, x + 78, y + 36);
  cairo_line_to(cr, x + w + 4, y + h);
  cairo_close_path(cr);
  set(cr, p.main);
  cairo_fill(cr);
  cairo_restore(cr);
  bar(cr, 70, 146, 116, 8, p.main, 0.38);
  bar(cr, 70, 163, 92, 8, p.main, 0.38);
}

void badgePath(cairo_t* cr, double grow) {
  // The badge spans 24 to 156 across and 176 to 226 down, reaching left past the page's edge at
  // 44.
  roundedRect(cr, 24 - grow, 176 - grow, 132 + 2 * grow, 50 + 2 * grow, 13 + grow);
}

void drawBadge(cairo_t* cr, const Palette& p) {
  softShadow(cr, badgePath, 4, 0.02);
  badgePath(cr, 0);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 176, 0, 226);
  cairo_pattern_add_color_stop_rgb(fill, 0, p.light.r, p.light.g, p.light.b);
  cairo_pattern_add_color_stop_rgb(fill, 1, p.dark.r, p.dark.g, p.dark.b);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  // A thin highlight along the top edge.
  roundedRect(cr, 25, 177, 130, 48, 12);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);

  PangoLayout* layout = pango_cairo_create_layout(cr);
  cairo_font_options_t* options = cairo_font_options_create();
  // Turns off metric and outline hinting, so the label's extents and shape follow the font
  // unrounded at any render scale.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  cairo_font_options_destroy(options);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Bold");
  pango_font_description_set_absolute_size(font, 29 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, p.label, -1);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // Centres the ink rather than the logical box: for ink 100 wide starting at x 2, x is 24 + 16 -
  // 2 = 38.
  double x = 24 + (132 - ink.width) / 2.0 - ink.x, y = 176 + (50 - ink.height) / 2.0 - ink.y;
  // A faint copy 1.5 units lower, filled as a path, gives the white label its shadow.
  cairo_move_to(cr, x, y + 1.5);
  pango_cairo_layout_path(cr, layout);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
  cairo_fill(cr);
  cairo_move_to(cr, x, y);
  cairo_set_source_rgb(cr, 1, 1, 1);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

}  // namespace

void drawDocumentIcon(cairo_t* cr, DocumentType type) {
  Palette palette = paletteOf(type);
  drawPage(cr, palette);
  switch (type) {
    case DocumentType::docx:
      drawTextGlyph(cr, palette);
      break;
    case DocumentType::xlsx:
      drawSheetGlyph(cr, palette);
      break;
    case DocumentType::pptx:
      drawSlideGlyph(cr, palette);
      break;
    case DocumentType::pdf:
      drawPrintGlyph(cr, palette);
      break;
  }
  // The badge is drawn last so it lies over both the page and the glyph.
  drawBadge(cr, palette);
}

}  // namespace kiv::artwork
