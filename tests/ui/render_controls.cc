// Writes each control and the artwork to PNG files for a look by eye:
//   kiv_ui_render [output folder] [resources folder]
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/bundle.h"
#include "ui/controls/accent_button.h"
#include "ui/controls/flipped_view.h"
#include "ui/controls/installer_progress.h"
#include "ui/installer_artwork.h"

namespace {

namespace fs = std::filesystem;
namespace InstallerProgress = kiv::InstallerProgress;

// Draws at scale onto white (as the window shows it) and writes name.png into folder.
void writePng(const fs::path& folder, const std::string& name, double width, double height,
              double scale, const std::function<void(cairo_t*)>& draw) {
  // The surface is sized in device pixels, the logical size times scale truncated to int, so 480
  // by 10 at scale 2 gives a 960 by 20 image.
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale), static_cast<int>(height * scale));
  cairo_t* cr = cairo_create(surface);
  // Scaling the context lets every draw callback work in logical units, so one drawing routine
  // yields both the plain and the @2x images.
  cairo_scale(cr, scale, scale);
  // The background goes down before the control so the control is composited over it rather than
  // over transparent pixels.
  kiv::FlippedView::drawBackground(cr, width, height);
  draw(cr);
  // Destroying the context drops only its reference; the surface lives on until it has been
  // written and destroyed below.
  cairo_destroy(cr);
  fs::path file = folder / (name + ".png");
  cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  // Each written path is printed so the images can be found after a run.
  std::printf("%s\n", file.c_str());
}

// Paints logo.png from the resources folder into a 56 by 64 box at x, y; if the file cannot be
// loaded, nothing is drawn and the rest of the picture is unaffected.
void drawLogo(cairo_t* cr, const fs::path& resources, double x, double y) {
  GdkPixbuf* logo = gdk_pixbuf_new_from_file((resources / "logo.png").c_str(), nullptr);
  if (!logo) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  // The factors stretch the image's own size onto 56 by 64, so a 112 by 128 file is drawn at 0.5
  // on each axis; save and restore keep this translate and scale from reaching later drawing.
  cairo_scale(cr, 56.0 / gdk_pixbuf_get_width(logo), 64.0 / gdk_pixbuf_get_height(logo));
  gdk_cairo_set_source_pixbuf(cr, logo, 0, 0);
  // The filter is set on the pattern just made from the pixbuf, so it governs how that image is
  // resampled.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  // Releases the loader's reference once the image has been painted.
  g_object_unref(logo);
}

}  // namespace

int main(int argc, char** argv) {
  // The output folder is the first argument, or ui-render under the build folder when none is
  // given.
  fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path(KIV_BINARY_DIR) / "ui-render";
  fs::path resources = argc > 2 ? fs::path(argv[2]) : fs::path(KIV_SOURCE_DIR) / "resources";
  fs::create_directories(out);
  // Icons are loaded once and shared by every artwork render below.
  auto icons = kiv::InstallerArtwork::loadIcons(kiv::platform::Bundle(resources));

  // Empty, half and full bars; the file name takes the value truncated to an int, for example
  // progress_50.
  for (double value : {0.0, 50.0, 100.0}) {
    writePng(out, "progress_" + std::to_string(static_cast<int>(value)), 480, 10, 2,
             [&](cairo_t* cr) { InstallerProgress::draw(cr, 480, 10, {.value = value}); });
  }
  // Indeterminate bars at several positions, one file each, such as progress_indeterminate_590.
  for (double position : {0.0, 60.0, 300.0, 590.0}) {
    writePng(out, "progress_indeterminate_" + std::to_string(static_cast<int>(position)), 480, 10,
             2, [&](cairo_t* cr) {
               InstallerProgress::draw(cr, 480, 10, {.indeterminate = true, .position = position});
             });
  }
  // Indeterminate with reduced motion and no position set.
  writePng(out, "progress_reduce_motion", 480, 10, 2, [](cairo_t* cr) {
    InstallerProgress::draw(cr, 480, 10, {.indeterminate = true, .reduceMotion = true});
  });

  // One button render per case: file name, label, whether the focus ring is drawn and the text
  // direction.
  struct ButtonLook {
    const char* name;
    const char* title;
    bool focused;
    bool rightToLeft;
  };
  // The right-to-left cases use two different scripts, with and without focus.
  for (const ButtonLook& look : {ButtonLook{"button_ltr", "Install", false, false},
                                 ButtonLook{"button_ltr_focus", "Install", true, false},
                                 ButtonLook{"button_rtl", "تثبيت", false, true},
                                 ButtonLook{"button_rtl_focus", "התקנה", true, true}}) {
    writePng(out, look.name, 320, 46, 2, [&](cairo_t* cr) {
      kiv::AccentButton::draw(cr, 320, 46, look.title, look.focused, look.rightToLeft);
    });
  }

  // The artwork at one logical size and scales 1 and 2, then with an empty icon set.
  writePng(out, "artwork", 798, 228, 1,
           [&](cairo_t* cr) { kiv::InstallerArtwork::drawArtwork(cr, 798, 228, icons); });
  writePng(out, "artwork@2x", 798, 228, 2,
           [&](cairo_t* cr) { kiv::InstallerArtwork::drawArtwork(cr, 798, 228, icons); });
  writePng(out, "artwork_without_icons", 798, 228, 1,
           [&](cairo_t* cr) { kiv::InstallerArtwork::drawArtwork(cr, 798, 228, {}); });

  // The controls where the window places them on the Welcome and Working screens.
  for (bool working : {false, true}) {
    // Both window pictures are 800 by 600 logical pixels at scale 1.
    writePng(out, working ? "window_working" : "window_welcome", 800, 600, 1, [&](cairo_t* cr) {
      drawLogo(cr, resources, 276, 43);
      cairo_save(cr);
      // The 1 pixel inset centres the 798-wide artwork in the 800-wide window.
      cairo_translate(cr, 1, 156);
      kiv::InstallerArtwork::drawArtwork(cr, 798, 228, icons);
      cairo_restore(cr);
      // Offsets centre each control: (800 - 480) / 2 = 160 for the bar and (800 - 320) / 2 = 240
      // for the button; no restore follows because nothing else is drawn.
      cairo_translate(cr, working ? 160 : 240, working ? 444 : 450);
      if (working)
        InstallerProgress::draw(cr, 480, 10, {.indeterminate = true, .position = 300});
      else
        kiv::AccentButton::draw(cr, 320, 46, "Install", true, false);
    });
  }
  return 0;
}
