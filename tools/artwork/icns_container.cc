#include <stdexcept>

#include "tools/artwork/artwork.h"

namespace kiv::artwork {

namespace {
void appendBigEndian32(std::string& out, size_t value) {
  if (value > 0xffffffffu) throw std::length_error("ICNS entry too large");
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}
}  // namespace

std::string icnsContainer(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body;
  for (const auto& [type, png] : entries) {
    if (type.size() != 4) throw std::invalid_argument("ICNS type must have four characters");
    body += type;
    appendBigEndian32(body, png.size() + 8);
    body += png;
  }
  std::string file = "icns";
  appendBigEndian32(file, body.size() + 8);
  return file + body;
}

std::string renderPng(int designWidth, int designHeight, int pixelWidth, int pixelHeight,
                      void (*draw)(cairo_t*, const void*), const void* context) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, static_cast<double>(pixelWidth) / designWidth,
              static_cast<double>(pixelHeight) / designHeight);
  draw(cr, context);
  cairo_destroy(cr);
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(
      surface,
      +[](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
  return png;
}

}  // namespace kiv::artwork
