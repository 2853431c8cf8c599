#pragma once
#include <filesystem>

namespace kiv::platform {

// Decodes an image (PNG, icns, SVG, … as gdk-pixbuf reads them), scales it to fit a square of
// size pixels, centred on a transparent ground, and saves it as PNG atomically at png, the form
// an icon theme holds. Throws std::runtime_error when the image cannot be decoded,
// std::system_error when the PNG cannot be saved.
void writeThemeIcon(const std::filesystem::path& image, const std::filesystem::path& png, int size);

}  // namespace kiv::platform
