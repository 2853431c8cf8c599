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

// The colours the window and its controls are drawn with.
struct Palette {
  Color background;    // the card
  Color border;        // the card's edge
  Color ink;           // the product name and the heading
  Color accent;        // the word "Office" in the product name
  Color slate;         // the slogan
  Color secondary;     // the detail text and the secondary button's title
  Color disabled;      // a disabled secondary button's title
  Color buttonStart;   // the primary button's gradient, left
  Color buttonEnd;     // and right
  Color buttonTitle;   // its title and focus ring
  double focusRing;    // the width of every focus ring, in points
  double borderWidth;  // the card's edge, in points
  Color progressTrack;
  Color progressTrackEdge;  // alpha 0: no edge
  Color progressBar;
};

namespace colors {

inline constexpr Color kWhite = Color::bytes(255, 255, 255);

// The design's colours.
inline constexpr Palette kStandard{
    .background = kWhite,
    .border = Color::bytes(217, 225, 232),
    .ink = Color::bytes(20, 30, 54),
    .accent = Color::bytes(255, 66, 42),
    .slate = Color::bytes(114, 124, 146),
    .secondary = Color::bytes(0, 0, 0, 0.5),  // the light appearance's secondary label colour
    .disabled = Color::bytes(0, 0, 0, 0.125),
    .buttonStart = Color::bytes(255, 100, 48),
    .buttonEnd = Color::bytes(255, 48, 37),
    .buttonTitle = kWhite,
    .focusRing = 1,
    .borderWidth = 1,
    .progressTrack = Color::bytes(233, 238, 247),
    .progressTrackEdge = Color::bytes(0, 0, 0, 0),
    .progressBar = Color::bytes(255, 77, 43),
};

// For the desktop's high-contrast setting: the same hues, dark enough that every text has at
// least 4.5:1 against what it is drawn on and every control's edge and fill at least 3:1, and
// focus rings three times as wide.
inline constexpr Palette kHighContrast{
    .background = kWhite,
    .border = Color::bytes(20, 30, 54),
    .ink = Color::bytes(20, 30, 54),
    .accent = Color::bytes(180, 30, 10),
    .slate = Color::bytes(60, 68, 86),
    .secondary = Color::bytes(20, 30, 54),
    .disabled = Color::bytes(112, 112, 112),
    .buttonStart = Color::bytes(184, 46, 0),
    .buttonEnd = Color::bytes(168, 20, 12),
    .buttonTitle = kWhite,
    .focusRing = 3,
    .borderWidth = 2,
    .progressTrack = kWhite,
    .progressTrackEdge = Color::bytes(20, 30, 54),
    .progressBar = Color::bytes(168, 20, 12),
};

// Kept for the drawings' tests and the artwork.
inline constexpr Color kButtonStart = kStandard.buttonStart;
inline constexpr Color kButtonEnd = kStandard.buttonEnd;
inline constexpr Color kProgressTrack = kStandard.progressTrack;
inline constexpr Color kProgressBar = kStandard.progressBar;

}  // namespace colors
}  // namespace kiv
