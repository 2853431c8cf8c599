#pragma once

namespace kiv {

// An sRGB colour with straight (not premultiplied) alpha, components from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // A colour from 8-bit components.
  static constexpr Color bytes(int red, int green, int blue, double alpha = 1) {
    return {red / 255.0, green / 255.0, blue / 255.0, alpha};
  }
  constexpr Color withAlpha(double newAlpha) const { return {red, green, blue, newAlpha}; }
};

namespace colors {

inline constexpr Color kWhite = Color::bytes(255, 255, 255);
inline constexpr Color kButtonStart = Color::bytes(255, 100, 48);
inline constexpr Color kButtonEnd = Color::bytes(255, 48, 37);
inline constexpr Color kProgressTrack = Color::bytes(233, 238, 247);
inline constexpr Color kProgressBar = Color::bytes(255, 77, 43);

}  // namespace colors
}  // namespace kiv
