// Icons through the loader the installer uses for a bundle's icon: a PNG, or an icns container
// with PNG images, decoded with the size bound and saved as the theme's PNG. No input may take
// more than the bound's memory (the run's RSS and allocation limits catch one that does).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/desktop/theme_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The other formats the loader takes (SVG) go through a library of their own, not fuzzed here.
  if (!bytes.starts_with("\x89PNG") && !bytes.starts_with("icns")) return 0;
  static const std::filesystem::path image = kiv::fuzz::scratchFolder() / "AppIcon.icns";
  static const std::filesystem::path theme = kiv::fuzz::scratchFolder() / "icon.png";
  kiv::fuzz::writeFile(image, bytes);
  try {
    kiv::platform::writeThemeIcon(image, theme, 256);
  } catch (const std::runtime_error&) {  // an image that does not decode, or too large
    return 0;
  }
  // What was saved is an icon of the asked size.
  const std::string saved = kiv::fuzz::readFile(theme);
  KIV_FUZZ_CHECK(saved.size() > 24 && saved.compare(12, 4, "IHDR") == 0);
  KIV_FUZZ_CHECK(saved.compare(16, 8, std::string("\0\0\1\0\0\0\1\0", 8)) == 0);
  return 0;
}
