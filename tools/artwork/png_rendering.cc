/*
 * Renders a caller-supplied drawing into PNG bytes held in memory. It creates an ARGB32 image
 * surface of the pixel size and maps drawing units onto pixels. The callback then paints through
 * the cairo context, and the finished surface is encoded into a string.
 */
#include <stdexcept>

#include "tools/artwork/artwork.h"

namespace kiv::artwork {

std::string renderPng(int drawingWidth, int drawingHeight, int pixelWidth, int pixelHeight,
                      void (*draw)(cairo_t*, const void*), const void* context) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  cairo_t* cr = cairo_create(surface);
  // The scale maps the drawing's own units onto the pixel grid: a 100×50 drawing rendered at
  // 400×200 pixels is scaled by 4 on each axis, so the callback draws in drawing units.
  cairo_scale(cr, static_cast<double>(pixelWidth) / drawingWidth,
              static_cast<double>(pixelHeight) / drawingHeight);
  draw(cr, context);
  // The context is released before encoding; the surface holds the painted pixels on its own.
  cairo_destroy(cr);
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(
      surface,
      +[](void* closure, const unsigned char* data, unsigned int length) {
        // The lambda captures nothing, so unary + turns it into the plain function pointer cairo
        // needs; the target string comes in through the closure pointer, and each chunk is
        // appended in the order cairo emits it.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  // The surface is destroyed before the status is checked, so it is freed on both the success and
  // the failure path.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
  return png;
}

}  // namespace kiv::artwork
