#pragma once
#include <cairo.h>

#include <array>
#include <memory>

#include "ui/controls/flipped_view.h"

namespace kiv::platform {
class Bundle;
}

namespace kiv {

// The decorative illustration at the top of the window: two soft glows, a stylised application
// window and four tilted document cards with their icons. Every draw gives the same picture.
class InstallerArtwork : public FlippedView {
 public:
  // Owns a decoded icon image.
  struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  using Icon = std::shared_ptr<cairo_surface_t>;
  // The "docx", "xlsx", "pptx" and "pdf" icons in card order; an empty one leaves its card blank.
  using DocumentIcons = std::array<Icon, 4>;

  explicit InstallerArtwork(DocumentIcons icons = bundleIcons());

  // The icons of the main bundle, loaded on first use and kept for the process.
  static const DocumentIcons& bundleIcons();

  // The icons "<name>.icns" of a bundle; a missing or unreadable one stays empty.
  static DocumentIcons loadIcons(const platform::Bundle& bundle);

  // Paints the illustration, from its fixed 800-point-wide layout, clipped to the bounds.
  static void drawArtwork(cairo_t* cr, double width, double height, const DocumentIcons& icons);

  void draw(cairo_t* cr, double width, double height) const override;

 private:
  DocumentIcons icons_;
};

}  // namespace kiv
