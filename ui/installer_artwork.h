#pragma once
#include <cairo.h>

#include <array>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace kiv::platform {
class Bundle;
}

// The decorative illustration at the top of the window: two soft glows, a stylised application
// window and four tilted document cards with their icons. Every draw gives the same picture.
namespace kiv::InstallerArtwork {

// Owns a decoded icon image.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Icon = std::shared_ptr<cairo_surface_t>;
// The "docx", "xlsx", "pptx" and "pdf" icons in card order; an empty one leaves its card blank.
using DocumentIcons = std::array<Icon, 4>;

// A view (a KivFlippedView of 798 × 228) that draws the illustration with the icons.
GtkWidget* create(DocumentIcons icons);

// The icons of the main bundle, loaded on first use and kept for the process.
const DocumentIcons& bundleIcons();

// The icons "<name>.icns" of a bundle; a missing or unreadable one stays empty.
DocumentIcons loadIcons(const platform::Bundle& bundle);

// Paints the illustration, from its fixed 800-point-wide layout, clipped to the bounds.
void drawArtwork(cairo_t* cr, double width, double height, const DocumentIcons& icons);

}  // namespace kiv::InstallerArtwork
