/*
 * Test helpers that draw with cairo into an ARGB32 surface and read the result back as
 * straight-alpha pixels. Image::render creates the surface, may fill it with a background, moves
 * then scales the context and runs a drawing callback. at() un-premultiplies one pixel, ink()
 * finds the inclusive bounding box of the pixels that pass a test, and samePixels compares two
 * images byte for byte. Each Image owns its surface and destroys it with cairo_surface_destroy.
 */
#pragma once
#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace kiv::testing {

// One pixel with straight alpha, 8-bit components.
struct Pixel {
  // Each component runs from 0 to 255; render divides by 255 for cairo and at() produces values on
  // the same scale.
  int red = 0;
  int green = 0;
  int blue = 0;
  int alpha = 0;
};

// The bounding box of the pixels that passed a test, in device pixels, inclusive.
struct InkBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  // The box is inclusive, so the centre is halfway between the outer edges: left 10 and right 19
  // give (10 + 19 + 1) / 2 = 15.0.
  double centerX() const { return (left + right + 1) / 2.0; }
  double centerY() const { return (top + bottom + 1) / 2.0; }
};

// An ARGB32 image surface to draw into and read back.
class Image {
 public:
  Image(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                 cairo_surface_destroy) {}

  // Draws with a context scaled by scale and moved by (offsetX, offsetY) device pixels.
  static Image render(int width, int height, const std::function<void(cairo_t*)>& draw,
                      double scale = 1, double offsetX = 0, double offsetY = 0,
                      std::optional<Pixel> background = std::nullopt) {
    Image image(width, height);
    cairo_t* cr = cairo_create(image.surface());
    if (background) {
      cairo_set_source_rgba(cr, background->red / 255.0, background->green / 255.0,
                            background->blue / 255.0, background->alpha / 255.0);
      // SOURCE writes the background as given over the whole surface; OVER is restored so draw
      // blends as usual.
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    // Translating before scaling keeps the offset in device pixels: with scale 2 and offset (5,
    // 0), user x 10 lands at device x 25.
    cairo_translate(cr, offsetX, offsetY);
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    // Flushing makes the drawing reach the pixel data that at() and samePixels read directly.
    cairo_surface_flush(image.surface());
    return image;
  }

  cairo_surface_t* surface() const { return surface_.get(); }
  int width() const { return cairo_image_surface_get_width(surface()); }
  int height() const { return cairo_image_surface_get_height(surface()); }

  // x and y must lie inside the image. Each pixel is one native-endian 32-bit word with alpha in
  // the top byte, and each channel is un-premultiplied with rounding: 64 at alpha 128 gives (64 *
  // 255 + 64) / 128 = 128; alpha 0 gives all zeros.
  Pixel at(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(surface()) + y * cairo_image_surface_get_stride(surface());
    uint32_t value;
    std::memcpy(&value, row + 4 * x, 4);
    int alpha = value >> 24;
    auto channel = [&](int shift) {
      int premultiplied = (value >> shift) & 0xff;
      return alpha == 0 ? 0 : (premultiplied * 255 + alpha / 2) / alpha;
    };
    return {channel(16), channel(8), channel(0), alpha};
  }

  // The box of the pixels in the region for which test holds; none when no pixel does.
  std::optional<InkBox> ink(const std::function<bool(const Pixel&)>& test, int left = 0,
                            int top = 0, int right = -1, int bottom = -1) const {
    // A negative right or bottom stands for the last column or row, so the default region is the
    // whole image.
    if (right < 0) right = width() - 1;
    if (bottom < 0) bottom = height() - 1;
    std::optional<InkBox> box;
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        if (!test(at(x, y))) continue;
        // The first matching pixel seeds the box; later ones only widen it.
        if (!box) box = InkBox{x, y, x, y};
        box->left = std::min(box->left, x);
        box->right = std::max(box->right, x);
        box->top = std::min(box->top, y);
        box->bottom = std::max(box->bottom, y);
      }
    }
    return box;
  }

  bool samePixels(const Image& other) const {
    if (width() != other.width() || height() != other.height()) return false;
    // Equal width and height in the same format give equal strides, so one stride covers both
    // buffers.
    int stride = cairo_image_surface_get_stride(surface());
    return std::memcmp(cairo_image_surface_get_data(surface()),
                       cairo_image_surface_get_data(other.surface()),
                       static_cast<size_t>(stride) * height()) == 0;
  }

  void writePng(const char* file) const { cairo_surface_write_to_png(surface(), file); }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

}  // namespace kiv::testing
