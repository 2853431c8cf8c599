/*
 * Paints the installer's decorative illustration with cairo from a fixed layout of coordinates,
 * and loads the four document icons it places on cards. drawArtwork sets the order: white
 * background, two radial glows, a stylised application window, four rotated cards, then a white
 * fade at the bottom, all under one clip and save/restore. Icons are decoded through GdkPixbuf
 * into ARGB32 cairo surfaces held by shared pointers, so views can share one decoded set. create
 * moves its icons into the drawing closure of a flipped view.
 */
#include "ui/installer_artwork.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <numbers>
#include <string>

#include "platform/bundle.h"
#include "ui/controls/colors.h"
#include "ui/controls/flipped_view.h"
#include "ui/controls/shape_drawing.h"

namespace kiv {

namespace {

// Index i names the icon drawn on card kCards[i] and fills slot i of DocumentIcons.
constexpr std::array<const char*, 4> kIconNames = {"docx", "xlsx", "pptx", "pdf"};

struct Card {
  // x and y are where the card's origin is moved to. The card's rectangle spans -40..40 by -42..44
  // around that origin.
  double angle;  // degrees, positive turns from +x towards +y (clockwise on screen)
  double x;
  double y;
};
// The cards sit in mirrored pairs around x 400: 180 with 620 and 325 with 475, tilted ±14° and
// ±7°.
constexpr std::array<Card, 4> kCards = {
    {{-14, 180, 70}, {-7, 325, 51}, {7, 475, 51}, {14, 620, 70}}};

struct ContentLine {
  // Each entry gives a long line in the content area at x 306 and a 53-wide short line in the
  // sidebar at x 215.
  double longY;
  double longWidth;
  double shortY;
};
constexpr std::array<ContentLine, 4> kContentLines = {
    {{134, 235, 137}, {156, 210, 158}, {178, 185, 179}, {200, 160, 200}}};

// An elliptical glow filling the ellipse inscribed in rect, color at its centre, clear at its rim.
void drawGlow(cairo_t* cr, const Rect& rect, const Color& color) {
  cairo_save(cr);
  cairo_translate(cr, rect.x + rect.width / 2, rect.y + rect.height / 2);
  // The unit circle becomes the ellipse. For {-180, 0, 800, 290}, the centre is (220, 145) with
  // radii 400 × 145, so a gradient of radius 1 fills the ellipse exactly.
  cairo_scale(cr, rect.width / 2, rect.height / 2);
  std::unique_ptr<cairo_pattern_t, PatternDeleter> glow(
      cairo_pattern_create_radial(0, 0, 0, 0, 0, 1));
  if (cairo_pattern_status(glow.get()) == CAIRO_STATUS_SUCCESS) {
    cairo_pattern_add_color_stop_rgba(glow.get(), 0, color.red, color.green, color.blue, 1);
    cairo_pattern_add_color_stop_rgba(glow.get(), 1, color.red, color.green, color.blue, 0);
    // Outside radius 1 the pattern is clear, so the paint leaves everything beyond the ellipse as
    // it was.
    cairo_pattern_set_extend(glow.get(), CAIRO_EXTEND_NONE);
    cairo_set_source(cr, glow.get());
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

void drawApplicationWindow(cairo_t* cr) {
  const Color line = Color::bytes(226, 232, 242);
  const Color pale = Color::bytes(232, 237, 245);
  // The shadow is offset 7 right and 9 down from the window behind it, at 14% opacity.
  fillRoundedRectangle(cr, {191, 89, 430, 160}, 22, Color::bytes(201, 215, 235, 0.14));
  fillRoundedRectangle(cr, {184, 80, 432, 160}, 20, colors::kWhite.withAlpha(0.88));
  fillRoundedRectangle(cr, {202, 96, 7, 7}, 4, Color::bytes(255, 113, 91));
  fillRoundedRectangle(cr, {216, 96, 7, 7}, 4, pale);
  fillRoundedRectangle(cr, {230, 96, 7, 7}, 4, pale);
  fillRoundedRectangle(cr, {200, 115, 400, 1}, 0, Color::bytes(237, 241, 247));
  fillRoundedRectangle(cr, {202, 125, 84, 110}, 0, Color::bytes(243, 246, 251));
  // Four pairs of placeholder text lines, each pair one long line and one short.
  for (const ContentLine& pair : kContentLines) {
    fillRoundedRectangle(cr, {306, pair.longY, pair.longWidth, 8}, 4, line);
    fillRoundedRectangle(cr, {215, pair.shortY, 53, 5}, 2, line);
  }
}

void drawCard(cairo_t* cr, const Card& card, cairo_surface_t* icon) {
  cairo_save(cr);
  cairo_translate(cr, card.x, card.y);
  // Degrees become radians: -14° is about -0.244.
  cairo_rotate(cr, card.angle * std::numbers::pi / 180);
  // The shadow sits 2 right and 6 down from the card, in the card's rotated frame.
  fillRoundedRectangle(cr, {-38, -36, 80, 86}, 16, Color::bytes(140, 163, 195, 0.09));
  fillRoundedRectangle(cr, {-40, -42, 80, 86}, 16, colors::kWhite);
  if (icon) {
    double iconWidth = cairo_image_surface_get_width(icon);
    double iconHeight = cairo_image_surface_get_height(icon);
    if (iconWidth > 0 && iconHeight > 0) {
      cairo_translate(cr, -25, -27);
      // Any icon size is stretched to a 50 × 54 box, without keeping its aspect ratio. A 512 × 512
      // icon scales by about 0.098 and 0.105.
      cairo_scale(cr, 50 / iconWidth, 54 / iconHeight);
      cairo_set_source_surface(cr, icon, 0, 0);
      // A better filter than the default, because icons are usually scaled down here.
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_paint(cr);
    }
  }
  // Undoes the translation, rotation and scaling, so each card starts from the caller's matrix.
  cairo_restore(cr);
}

// A white fade from clear at y 170 to opaque at y 241, so the illustration dissolves downward.
void drawBottomFade(cairo_t* cr) {
  std::unique_ptr<cairo_pattern_t, PatternDeleter> fade(
      cairo_pattern_create_linear(0, 170, 0, 241));
  if (cairo_pattern_status(fade.get()) != CAIRO_STATUS_SUCCESS) return;
  // Clear white, not clear black, so the midway colours stay white rather than grey.
  cairo_pattern_add_color_stop_rgba(fade.get(), 0, 1, 1, 1, 0);
  cairo_pattern_add_color_stop_rgba(fade.get(), 1, 1, 1, 1, 1);
  cairo_new_path(cr);
  // The rectangle covers exactly the gradient's span, 170 to 241, across the 800-point layout.
  cairo_rectangle(cr, 0, 170, 800, 71);
  cairo_set_source(cr, fade.get());
  cairo_fill(cr);
}

InstallerArtwork::Icon loadIcon(const platform::Bundle& bundle, const char* name) {
  auto file = bundle.resource(name, "icns");
  // A missing resource leaves the icon empty.
  if (!file) return nullptr;
  // Decoding errors are not reported: an unreadable file just yields no pixbuf and an empty icon.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file->c_str(), nullptr);
  if (!pixbuf) return nullptr;
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  InstallerArtwork::Icon icon(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                              InstallerArtwork::SurfaceDeleter());
  cairo_t* cr = cairo_create(icon.get());
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The pixbuf is needed only to paint into the surface, so it is released once the surface holds
  // the pixels.
  g_object_unref(pixbuf);
  // A failed surface or drawing comes back as an empty icon, not as an error surface.
  if (cairo_surface_status(icon.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return icon;
}

}  // namespace

namespace InstallerArtwork {

GtkWidget* create(DocumentIcons icons) {
  GtkWidget* view = kiv_flipped_view_new(798, 228);
  FlippedView::setDrawings(KIV_FLIPPED_VIEW(view),
                           [icons = std::move(icons)](cairo_t* cr, double width, double height) {
                             drawArtwork(cr, width, height, icons);
                           });
  return view;
}

const DocumentIcons& bundleIcons() {
  // A function-local static, so the bundle's icons are loaded once, on the first call.
  static const DocumentIcons icons = loadIcons(platform::Bundle::main());
  return icons;
}

DocumentIcons loadIcons(const platform::Bundle& bundle) {
  DocumentIcons icons;
  // Each slot is loaded on its own, so one bad icon empties only its card.
  for (size_t i = 0; i < icons.size(); ++i) icons[i] = loadIcon(bundle, kIconNames[i]);
  return icons;
}

void drawArtwork(cairo_t* cr, double width, double height, const DocumentIcons& icons) {
  cairo_save(cr);
  // The layout is fixed, so a view narrower than 800 shows only its left part.
  clipToBounds(cr, width, height);
  FlippedView::drawBackground(cr, width, height);
  drawGlow(cr, {-180, 0, 800, 290}, Color::bytes(225, 238, 255));
  drawGlow(cr, {350, -20, 650, 290}, Color::bytes(255, 235, 223));
  drawApplicationWindow(cr);
  // A null surface from an empty icon draws its card blank.
  for (size_t i = 0; i < kCards.size(); ++i) drawCard(cr, kCards[i], icons[i].get());
  drawBottomFade(cr);
  cairo_restore(cr);
}

}  // namespace InstallerArtwork
}  // namespace kiv
