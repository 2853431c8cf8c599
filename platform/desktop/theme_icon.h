#pragma once
#include <filesystem>

namespace kiv::platform {

// The largest side of an icon image decoded: the largest icon any desktop draws (1024 pixels, the
// largest size of an icns container and of the hicolor theme). A larger image is refused before
// any pixel is decoded: a small compressed file can otherwise take gigabytes and seconds.
inline constexpr int kLargestThemeIconSide = 1024;

// Decodes an image (PNG, SVG, or the largest PNG image within the bound inside an icns
// container), scales it to fit a square of size pixels, centred on a transparent ground, and
// saves it as PNG atomically at png, the form an icon theme holds. Throws std::runtime_error when
// the image cannot be read or decoded or is larger than kLargestThemeIconSide,
// std::system_error when the PNG cannot be saved.
void writeThemeIcon(const std::filesystem::path& image, const std::filesystem::path& png, int size);

}  // namespace kiv::platform
