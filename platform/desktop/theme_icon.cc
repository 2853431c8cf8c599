#include "platform/desktop/theme_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files/bounded_read.h"
#include "platform/files/files.h"

namespace kiv::platform {

namespace {

struct ObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectDeleter>;
using Loader = std::unique_ptr<GdkPixbufLoader, ObjectDeleter>;

// An icon file larger than this is no icon.
constexpr size_t kLargestIconFile = 16 << 20;

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::runtime_error decodeError(const std::filesystem::path& image, GError* error,
                               std::string_view why = {}) {
  std::string text = "The image “" + image.filename().string() + "” couldn’t be read";
  if (error) {
    text += std::string(": ") + error->message;
    g_error_free(error);
  } else if (!why.empty()) {
    text += ": " + std::string(why);
  }
  return std::runtime_error(text);
}

uint32_t bigEndian32(std::string_view data, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

// The width and height in a PNG's header, which comes first in the file.
std::optional<std::pair<uint32_t, uint32_t>> pngSize(std::string_view data) {
  if (!data.starts_with(kPngSignature) || data.size() < 24 || data.substr(12, 4) != "IHDR")
    return std::nullopt;
  return std::pair{bigEndian32(data, 16), bigEndian32(data, 20)};
}

bool withinBound(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kLargestThemeIconSide &&
         height <= kLargestThemeIconSide;
}

// The largest PNG image inside an icns container within the bound. The container's own loader
// decodes the image it picks in full before it tells its size, and takes any format inside, so
// the container is read here and only a PNG goes on, to the PNG loader. Entries of other kinds
// (the old uncompressed bitmaps, JPEG 2000) are passed over.
std::optional<std::string_view> largestPngInIcns(std::string_view data) {
  // "icns", the total length, then entries: a type, a length counting its own 8 bytes, the data.
  std::optional<std::string_view> best;
  uint64_t bestSide = 0;
  for (size_t at = 8; data.size() - at >= 8;) {
    const uint32_t length = bigEndian32(data, at + 4);
    if (length < 8 || length > data.size() - at) break;
    const std::string_view content = data.substr(at + 8, length - 8);
    if (const auto size = pngSize(content); size && withinBound(size->first, size->second)) {
      const uint64_t side = std::max(size->first, size->second);
      if (side > bestSide) {
        best = content;
        bestSide = side;
      }
    }
    at += length;
  }
  return best;
}

// What the loader's size-prepared handler decides: the size to decode at, or a refusal.
struct Fit {
  int size;
  bool refused = false;
};

// Runs inside the loader, before it allocates the image: a size past the bound stops it there
// (a size of 0 tells the loader not to load the image); any other is scaled to fit the square.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) noexcept {
  Fit* fit = static_cast<Fit*>(data);
  if (!withinBound(static_cast<uint64_t>(std::max(width, 0)),
                   static_cast<uint64_t>(std::max(height, 0)))) {
    fit->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const double scale =
      std::min(static_cast<double>(fit->size) / width, static_cast<double>(fit->size) / height);
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * scale))),
                             std::max(1, static_cast<int>(std::lround(height * scale))));
}

// The image decoded by the loader of type, scaled to fit a square of size pixels.
Pixbuf decode(const std::filesystem::path& image, std::string_view data, const char* type,
              int size) {
  GError* error = nullptr;
  Loader loader(gdk_pixbuf_loader_new_with_type(type, &error));
  if (!loader) throw decodeError(image, error);
  Fit fit{size};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &fit);
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(data.data()), data.size(), &error);
  // Closed in every case: a loader destroyed open complains.
  GError* closeError = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &closeError : nullptr);
  if (fit.refused) {
    if (error) g_error_free(error);
    if (closeError) g_error_free(closeError);
    throw decodeError(image, nullptr, "larger than any icon");
  }
  if (!written) throw decodeError(image, error);
  if (!closed) throw decodeError(image, closeError);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) throw decodeError(image, nullptr, "no image");
  return Pixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// Decodes the image file with a size bound checked before any pixel is: PNG, SVG, or the PNG
// images of an icns container.
Pixbuf decodeIcon(const std::filesystem::path& image, int size) {
  const std::string data = readRegularFile(image, kLargestIconFile);
  const std::string_view bytes(data);
  if (bytes.starts_with(kPngSignature)) return decode(image, bytes, "png", size);
  if (bytes.starts_with("icns")) {
    const std::optional<std::string_view> png = largestPngInIcns(bytes);
    if (!png) throw decodeError(image, nullptr, "no PNG image of an icon's size");
    return decode(image, *png, "png", size);
  }
  const std::string_view start = bytes.substr(0, 1024);
  if (start.find("<svg") != std::string_view::npos) return decode(image, bytes, "svg", size);
  throw decodeError(image, nullptr, "not a PNG, SVG or icns image");
}

}  // namespace

void writeThemeIcon(const std::filesystem::path& image, const std::filesystem::path& png,
                    int size) {
  Pixbuf scaled;
  try {
    scaled = decodeIcon(image, size);
  } catch (const std::system_error& error) {  // unreadable: an image that does not decode
    throw decodeError(image, nullptr, error.what());
  }
  Pixbuf square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  if (!square) throw decodeError(image, nullptr);
  gdk_pixbuf_fill(square.get(), 0x00000000);
  const int width = gdk_pixbuf_get_width(scaled.get());
  const int height = gdk_pixbuf_get_height(scaled.get());
  gdk_pixbuf_composite(scaled.get(), square.get(), (size - width) / 2, (size - height) / 2, width,
                       height, (size - width) / 2, (size - height) / 2, 1, 1, GDK_INTERP_NEAREST,
                       255);
  GError* error = nullptr;
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(square.get(), &buffer, &length, "png", &error, nullptr))
    throw decodeError(image, error);
  std::unique_ptr<gchar, decltype(&g_free)> bytes(buffer, g_free);
  writeFileAtomically(png, std::string(bytes.get(), length));
}

}  // namespace kiv::platform
