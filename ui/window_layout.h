#pragma once
#include <optional>

#include "ui/controls/shape_drawing.h"

// Where the installer window places its controls on its 800 × 600 card, top-left origin: the
// frames at the design's text size; a control whose text needs more room grows downward.
namespace kiv::WindowLayout {

// The screens of the installation flow.
enum class Screen { welcome, working, failure, applicationRunning, complete };

inline constexpr double kWidth = 800;
inline constexpr double kHeight = 600;
inline constexpr double kCornerRadius = 12;
inline constexpr double kBorderWidth = 1;

inline constexpr Rect kSlogan{150, 116, 500, 28};
inline constexpr Rect kClose{750, 8, 40, 38};
inline constexpr Rect kArtwork{1, 156, 798, 228};
inline constexpr Rect kHeading{100, 377, 600, 38};
inline constexpr Rect kProgress{160, 444, 480, 10};

// The frames a screen gives the controls that move; none keeps the current frame.
struct ScreenFrames {
  Rect detail;
  std::optional<Rect> primary;
  Rect secondary;
};
ScreenFrames framesFor(Screen screen);

// The logo and the product name, centred as one group: a logo 56 wide, an 8-point gap, and the
// name as wide as its natural width rounded up plus 4; logo and gap grow with the text scale.
struct BrandFrames {
  Rect logo;
  Rect name;
};
BrandFrames brandFrames(double naturalNameWidth, double textScale = 1);

}  // namespace kiv::WindowLayout
