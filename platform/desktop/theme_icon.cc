#include "platform/desktop/theme_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/files/files.h"

namespace kiv::platform {

namespace {

struct ObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectDeleter>;

std::runtime_error decodeError(const std::filesystem::path& image, GError* error) {
  std::string text = "The image “" + image.filename().string() + "” couldn’t be read";
  if (error) {
    text += std::string(": ") + error->message;
    g_error_free(error);
  }
  return std::runtime_error(text);
}

}  // namespace

void writeThemeIcon(const std::filesystem::path& image, const std::filesystem::path& png,
                    int size) {
  GError* error = nullptr;
  Pixbuf scaled(gdk_pixbuf_new_from_file_at_scale(image.c_str(), size, size, TRUE, &error));
  if (!scaled) throw decodeError(image, error);
  Pixbuf square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  if (!square) throw decodeError(image, nullptr);
  gdk_pixbuf_fill(square.get(), 0x00000000);
  const int width = gdk_pixbuf_get_width(scaled.get());
  const int height = gdk_pixbuf_get_height(scaled.get());
  gdk_pixbuf_composite(scaled.get(), square.get(), (size - width) / 2, (size - height) / 2, width,
                       height, (size - width) / 2, (size - height) / 2, 1, 1, GDK_INTERP_NEAREST,
                       255);
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(square.get(), &buffer, &length, "png", &error, nullptr))
    throw decodeError(image, error);
  std::unique_ptr<gchar, decltype(&g_free)> bytes(buffer, g_free);
  writeFileAtomically(png, std::string(bytes.get(), length));
}

}  // namespace kiv::platform
