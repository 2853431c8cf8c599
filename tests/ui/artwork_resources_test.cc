/*
 * Checks the shipped resource images against the installer's expectations. Each document-type
 * .icns file is parsed by hand as a chain of type-and-length entries holding square PNGs, then
 * loaded whole through gdk-pixbuf, and the mean hue of its strongly coloured pixels must fall in a
 * per-type range. The logo PNG gets the same hue check plus its size and a transparent corner. The
 * last test passes InstallerArtwork::loadIcons the real resources folder and a folder of
 * unreadable files, and expects full-size icons from the first and empty ones from the second.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "platform/bundle.h"
#include "tests/support/temporary_directory.h"
#include "ui/installer_artwork.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
// KIV_SOURCE_DIR comes from the build, so the files are read from the source tree, not from an
// installed bundle.
const fs::path kResources = fs::path(KIV_SOURCE_DIR) / "resources";

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, which
// the size assertion in the icns test then reports.
std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins four bytes most significant first: the bytes 00 00 01 08 give 264. The cast keeps bytes
// above 0x7F from sign-extending, and the caller must ensure offset + 4 does not exceed the size.
uint32_t bigEndian32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

// Writes all the bytes to the loader at once and takes the pixbuf only if both the write and the
// close succeed. The loader owns its pixbuf, so the extra reference keeps it alive after the
// loader is released. A failure returns an empty Pixbuf.
Pixbuf decode(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                         bytes.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return Pixbuf(pixbuf, g_object_unref);
}

// The hue in degrees, from -180 to 180, of the mean colour of the strongly coloured opaque pixels.
double dominantHue(GdkPixbuf* pixbuf) {
  // The loop reads four bytes per pixel, which matches the layout only when there is an alpha
  // channel.
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  double red = 0, green = 0, blue = 0, count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are addressed by rowstride, which may be larger than 4 * width.
      const guchar* p = pixels + y * stride + 4 * x;
      int high = std::max({p[0], p[1], p[2]}), low = std::min({p[0], p[1], p[2]});
      // Only opaque-enough pixels with a channel spread of at least 100 count: (255, 100, 48) has
      // spread 207 and is summed, while (200, 180, 150) has spread 50 and is skipped.
      if (p[3] < 200 || high - low < 100) continue;
      red += p[0], green += p[1], blue += p[2], ++count;
    }
  }
  // More than 2% of pixels must count, which for a 256 by 256 icon means more than 1310.
  EXPECT_GT(count, width * height / 50) << "hardly any coloured pixels";
  // The usual RGB hue formula. Sums work as well as means because atan2 ignores a common scale.
  // Pure red gives 0°, pure green 120° and pure blue -120°.
  double hue = std::atan2(std::sqrt(3.0) * (green - blue), 2 * red - green - blue);
  return hue * 180 / M_PI;
}

struct IconCase {
  const char* name;
  double hueLow;
  double hueHigh;
};

void PrintTo(const IconCase& c, std::ostream* out) {
  *out << c.name;
}

class DocumentIconFile : public ::testing::TestWithParam<IconCase> {};

TEST_P(DocumentIconFile, IsAnIcnsOfPngEntriesInItsTypeColour) {
  const IconCase& c = GetParam();
  fs::path file = kResources / (std::string(c.name) + ".icns");
  std::string bytes = readBytes(file);
  // Eight bytes hold the "icns" magic and a big-endian total length, which must equal the file
  // size.
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), "icns");
  EXPECT_EQ(bigEndian32(bytes, 4), bytes.size());

  std::map<std::string, int> sizes;
  // Each entry starts with a 4-byte type and a 4-byte length that includes those 8 header bytes.
  // The check that length is at least 8 is what keeps offset moving forward.
  for (size_t offset = 8; offset < bytes.size();) {
    ASSERT_LE(offset + 8, bytes.size());
    uint32_t length = bigEndian32(bytes, offset + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(offset + length, bytes.size());
    std::string png = bytes.substr(offset + 8, length - 8);
    // Byte 0 of a PNG signature is not ASCII, so only bytes 1 to 3 are compared.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    Pixbuf entry = decode(png);
    ASSERT_TRUE(entry);
    EXPECT_EQ(gdk_pixbuf_get_width(entry.get()), gdk_pixbuf_get_height(entry.get()));
    // Entries are keyed by type, so the comparison below requires exactly the types ic07 and ic08,
    // at 128 and 256 pixels wide.
    sizes[bytes.substr(offset, 4)] = gdk_pixbuf_get_width(entry.get());
    offset += length;
  }
  EXPECT_EQ(sizes, (std::map<std::string, int>{{"ic07", 128}, {"ic08", 256}}));

  // The whole file must also load through gdk-pixbuf's own icns reader, at a width of 256.
  Pixbuf icon(gdk_pixbuf_new_from_file(file.c_str(), nullptr), g_object_unref);
  ASSERT_TRUE(icon) << "gdk-pixbuf cannot read " << file;
  EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), 256);
  double hue = dominantHue(icon.get());
  EXPECT_GE(hue, c.hueLow);
  EXPECT_LE(hue, c.hueHigh);
}

INSTANTIATE_TEST_SUITE_P(Types, DocumentIconFile,
                         ::testing::Values(IconCase{"docx", -150, -125},  // blue
                                           IconCase{"xlsx", 135, 165},    // green
                                           IconCase{"pptx", 18, 35},      // orange
                                           IconCase{"pdf", -8, 8}),       // red
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogoFile, IsAnAccentColouredImageForATwoTimesScreen) {
  Pixbuf logo(gdk_pixbuf_new_from_file((kResources / "logo.png").c_str(), nullptr), g_object_unref);
  ASSERT_TRUE(logo);
  EXPECT_EQ(gdk_pixbuf_get_width(logo.get()), 112);
  EXPECT_EQ(gdk_pixbuf_get_height(logo.get()), 128);
  // read_pixels points at pixel (0, 0), and byte 3 is its alpha in the four-channel layout.
  const guchar* corner = gdk_pixbuf_read_pixels(logo.get());
  EXPECT_EQ(corner[3], 0) << "the logo sits on the window's white, its corners transparent";
  double hue = dominantHue(logo.get());
  EXPECT_GE(hue, 2);
  EXPECT_LE(hue, 16);
}

TEST(DocumentIcons, LoadFromTheBundleAndStayEmptyWhenMissingOrBroken) {
  // Every icon loaded from the real resources must be a surface 256 pixels wide.
  auto shipped = InstallerArtwork::loadIcons(platform::Bundle(kResources));
  for (const auto& icon : shipped) {
    ASSERT_TRUE(icon);
    EXPECT_EQ(cairo_image_surface_get_width(icon.get()), 256);
  }

  // Each file is unusable in its own way: plain text, an icns cut off after 300 bytes, a
  // directory, and no pdf file at all. Every slot must come back empty.
  testing::TemporaryDirectory folder;
  testing::writeText(folder / "docx.icns", "not an image");
  testing::writeText(folder / "xlsx.icns", readBytes(kResources / "xlsx.icns").substr(0, 300));
  fs::create_directory(folder / "pptx.icns");  // not a regular file
  auto broken = InstallerArtwork::loadIcons(platform::Bundle(folder.path()));
  for (const auto& icon : broken) EXPECT_FALSE(icon);
}

}  // namespace
}  // namespace kiv
