/*
 * Pixel tests of the installer's drawing functions. Each case renders one drawer into a
 * testing::Image and then inspects single pixels, the extent of pixels that match a predicate
 * (ink), or whether two renders are identical. The progress bar is covered for its determinate
 * fill, its indeterminate band and its sweep steps. The accent button is covered for its gradient,
 * focus ring and title placement, and the header artwork for its cards, icons, glows, tilt, bottom
 * fade and window mock. The remaining tests check that every drawer stays inside its bounds, that
 * the high-contrast palette meets its contrast ratios, and how card corners look. The expected
 * colours and coordinates are fixed numbers, so a change of layout or palette must update them
 * here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "tests/ui/pixels.h"
#include "ui/card_view.h"
#include "ui/controls/accent_button.h"
#include "ui/controls/flipped_view.h"
#include "ui/controls/installer_progress.h"
#include "ui/installer_artwork.h"

namespace kiv {
namespace {

using testing::Image;
using testing::Pixel;

// The same 480 by 10 frame the widget tests give the bar.
constexpr int kBarWidth = 480;
constexpr int kBarHeight = 10;

struct BarCase {
  const char* name;
  InstallerProgress::Appearance appearance;
  std::optional<std::pair<int, int>> band;  // coral from .first to .second; none: track only
};

// Failures and test lists show the case's name, not its bytes.
void PrintTo(const BarCase& c, std::ostream* out) {
  *out << c.name;
}

class ProgressBarDrawing : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressBarDrawing, FillsExactlyTheBand) {
  const BarCase& c = GetParam();
  // The bar fills the whole image, so image columns are bar columns.
  Image image = Image::render(kBarWidth, kBarHeight, [&](cairo_t* cr) {
    InstallerProgress::draw(cr, kBarWidth, kBarHeight, c.appearance);
  });
  // Track and bar are rounded with radius H/2 (a value above 100 runs past the track, unclamped).
  EXPECT_EQ(image.at(0, 0).alpha, 0);
  if (c.appearance.value <= 100) {
    EXPECT_EQ(image.at(kBarWidth - 1, kBarHeight - 1).alpha, 0);
  }
  // Opaque, with red above 250 and green below 157. The band's middle, with green 77, qualifies;
  // the track (233, 238, 247) does not.
  auto coral = [](const Pixel& p) { return p.alpha == 255 && p.green < 157 && p.red > 250; };
  // Scans only the middle row, y 5, across the full width, and yields the leftmost and rightmost
  // matching columns, or nothing.
  auto coralRun = image.ink(coral, 0, kBarHeight / 2, kBarWidth - 1, kBarHeight / 2);
  if (!c.band) {
    EXPECT_FALSE(coralRun) << "coral from " << coralRun->left << " to " << coralRun->right;
    // With no band, the middle of the bar must show the bare track colour.
    Pixel middle = image.at(kBarWidth / 2, kBarHeight / 2);
    EXPECT_EQ(middle.red, 233);
    EXPECT_EQ(middle.green, 238);
    EXPECT_EQ(middle.blue, 247);
    return;
  }
  ASSERT_TRUE(coralRun);
  // right is the last coral column, so right + 1 is compared with the band's end, which is
  // exclusive. The tolerance of 1 allows for antialiased edges.
  EXPECT_NEAR(coralRun->left, c.band->first, 1);
  EXPECT_NEAR(coralRun->right + 1, c.band->second, 1);
  Pixel inside = image.at((c.band->first + c.band->second) / 2, kBarHeight / 2);
  EXPECT_EQ(inside.green, 77);
  EXPECT_EQ(inside.blue, 43);
  // The track is checked two pixels past the band only when that pixel is inside the bar: for the
  // band 0 to 240 it is column 242.
  if (c.band->second < kBarWidth - 2) {
    Pixel after = image.at(c.band->second + 2, kBarHeight / 2);
    EXPECT_EQ(after.green, 238) << "track expected right of the band";
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value v fills v% of 480 (50 gives 0 to 240), or fills from the right when rightToLeft is set
// (25 gives 360 to 480). Values above 100 stop at 480; negative values and NaN draw no band. An
// indeterminate position p shows the band p - 120 to p clipped to the track: 60 gives 0 to 60, 300
// gives 180 to 300, 590 gives 470 to 480, and 0 gives nothing. Right to left mirrors this, so 60
// gives 420 to 480. With reduced motion an indeterminate bar shows a fixed 0 to 160.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressBarDrawing,
    ::testing::Values(
        BarCase{"value0", {.value = 0}, std::nullopt},
        BarCase{"value50", {.value = 50}, std::pair{0, 240}},
        BarCase{"value100", {.value = 100}, std::pair{0, 480}},
        BarCase{"valueAbove100StaysInTrack", {.value = 150}, std::pair{0, 480}},
        BarCase{"valueNegative", {.value = -5}, std::nullopt},
        BarCase{"valueNaN", {.value = kNaN}, std::nullopt},
        BarCase{"reduceMotionIgnoredWhenDeterminate",
                {.value = 50, .reduceMotion = true},
                std::pair{0, 240}},
        BarCase{"position0", {.indeterminate = true, .position = 0}, std::nullopt},
        BarCase{"position60", {.indeterminate = true, .position = 60}, std::pair{0, 60}},
        BarCase{"position300", {.indeterminate = true, .position = 300}, std::pair{180, 300}},
        BarCase{"position590", {.indeterminate = true, .position = 590}, std::pair{470, 480}},
        BarCase{"reduceMotionStaticThird",
                {.indeterminate = true, .position = 300, .reduceMotion = true},
                std::pair{0, 160}},
        BarCase{"value25RightToLeftFillsFromTheRight",
                {.value = 25, .rightToLeft = true},
                std::pair{360, 480}},
        BarCase{"bandRightToLeftSweepsFromTheRight",
                {.indeterminate = true, .position = 60, .rightToLeft = true},
                std::pair{420, 480}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each tick adds 6 at width 480: tick 1 reaches 6 and tick 99 reaches 594. The hundredth step,
// which would reach 600, gives 0.
TEST(ProgressBarSweep, HundredTicksAtWidth480WrapToZero) {
  double position = 0;
  for (int tick = 1; tick <= 100; ++tick) {
    position = InstallerProgress::nextPosition(position, 480);
    if (tick == 1) {
      // The values are compared exactly, so repeated steps must not drift.
      EXPECT_EQ(position, 6);
    }
    if (tick == 99) {
      EXPECT_EQ(position, 594);
    }
  }
  EXPECT_EQ(position, 0);
}

constexpr int kButtonWidth = 320;
constexpr int kButtonHeight = 46;

Image renderButton(const std::string& title, bool focused, bool rightToLeft) {
  return Image::render(kButtonWidth, kButtonHeight, [&](cairo_t* cr) {
    AccentButton::draw(cr, kButtonWidth, kButtonHeight, title, focused, rightToLeft);
  });
}

// Samples two pixels in from each end on the middle row: the left end must be about (255, 100, 48)
// and the right end about (255, 48, 37).
TEST(AccentButtonDrawing, GradientBodyRunsFromOrangeOnTheLeftToRedOnTheRight) {
  Image image = renderButton("", false, false);
  EXPECT_EQ(image.at(0, 0).alpha, 0) << "corner outside the rounded body";
  Pixel left = image.at(2, kButtonHeight / 2),
        right = image.at(kButtonWidth - 3, kButtonHeight / 2);
  EXPECT_EQ(left.red, 255);
  EXPECT_NEAR(left.green, 100, 2);
  EXPECT_NEAR(left.blue, 48, 2);
  EXPECT_EQ(right.red, 255);
  EXPECT_NEAR(right.green, 48, 2);
  EXPECT_NEAR(right.blue, 37, 2);
}

TEST(AccentButtonDrawing, FocusRingOnlyWithFocus) {
  for (bool focused : {false, true}) {
    Image image = renderButton("Install", focused, false);
    // The ring is a 1-point white stroke on (5, 5, W - 10, H - 10): rows 4-5 and columns 4-5.
    auto white = [](const Pixel& p) { return p.green > 140; };
    bool topEdge = image.ink(white, 60, 4, 60, 5).has_value();
    bool leftEdge = image.ink(white, 4, kButtonHeight / 2, 5, kButtonHeight / 2).has_value();
    // Rows 1 and 2 lie outside the ring, so they must never be white, even with focus.
    bool outside = image.ink(white, 60, 1, 60, 2).has_value();
    EXPECT_EQ(topEdge, focused);
    EXPECT_EQ(leftEdge, focused);
    EXPECT_FALSE(outside);
  }
}

struct TitleCase {
  const char* name;
  const char* title;
  bool rightToLeft;
};

void PrintTo(const TitleCase& c, std::ostream* out) {
  *out << c.name;
}

class AccentButtonTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(AccentButtonTitle, IsCentredInItsBox) {
  Image image = renderButton(GetParam().title, false, GetParam().rightToLeft);
  // White text has green above 170 and blue above 150, which no gradient pixel reaches.
  auto ink = image.ink([](const Pixel& p) { return p.green > 170 && p.blue > 150; });
  ASSERT_TRUE(ink) << "no white title drawn";
  EXPECT_NEAR(ink->centerX(), kButtonWidth / 2.0, 1.5);
  // A 21-pixel line box centred in 46 starts at 12.5, so the ink must lie between 12.5 and 35.5.
  double boxTop = (kButtonHeight - 21) / 2.0;
  EXPECT_GE(ink->top, boxTop);
  EXPECT_LE(ink->bottom, boxTop + 23);
  EXPECT_NEAR(ink->centerY(), kButtonHeight / 2.0, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, AccentButtonTitle,
    ::testing::Values(TitleCase{"install", "Install", false},
                      TitleCase{"installRightToLeft", "Install", true},
                      TitleCase{"arabic", "تثبيت", true}, TitleCase{"hebrew", "התקנה", true},
                      TitleCase{"quitAndContinue", "Quit and continue", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccentButtonDrawing, RightToLeftChangesOnlyTheWritingDirection) {
  // Trailing neutral punctuation follows the base direction: "Install!" versus "!Install".
  Image leftToRight = renderButton("Install!", false, false);
  // The two renders must differ, because the punctuation moves, while the centres of their ink
  // stay within 1.5 pixels of each other.
  Image rightToLeft = renderButton("Install!", false, true);
  EXPECT_FALSE(leftToRight.samePixels(rightToLeft));
  auto white = [](const Pixel& p) { return p.green > 170 && p.blue > 150; };
  EXPECT_NEAR(leftToRight.ink(white)->centerX(), rightToLeft.ink(white)->centerX(), 1.5);
}

// A solid square standing in for an icon file.
InstallerArtwork::Icon solidIcon(double red, double green, double blue) {
  // An opaque 64 by 64 surface, released through SurfaceDeleter when the last Icon referring to it
  // goes.
  InstallerArtwork::Icon icon(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64),
                              InstallerArtwork::SurfaceDeleter());
  cairo_t* cr = cairo_create(icon.get());
  cairo_set_source_rgb(cr, red, green, blue);
  cairo_paint(cr);
  cairo_destroy(cr);
  return icon;
}

constexpr int kArtworkWidth = 798;
constexpr int kArtworkHeight = 228;

// The image is scaled, but drawArtwork always receives the logical 798 by 228 size. The scale
// reaches only render, so at scale 2 the same layout is drawn at twice the pixel density.
Image renderArtwork(const InstallerArtwork::DocumentIcons& icons, double scale = 1) {
  return Image::render(
      static_cast<int>(kArtworkWidth * scale), static_cast<int>(kArtworkHeight * scale),
      [&](cairo_t* cr) { InstallerArtwork::drawArtwork(cr, kArtworkWidth, kArtworkHeight, icons); },
      scale);
}

// Card centres: where each card's local origin lands.
constexpr std::pair<int, int> kCardCentres[] = {{180, 70}, {325, 51}, {475, 51}, {620, 70}};

TEST(InstallerArtworkDrawing, CardsStayBlankWithoutIconsAndShowIconsGiven) {
  Image blank = renderArtwork({});
  InstallerArtwork::Icon blue = solidIcon(0, 0, 1);
  Image withIcons = renderArtwork({blue, blue, blue, blue});
  // Without icons, each card centre must be pure white. With solid blue icons, the centre must be
  // exactly (0, -, 255) and the card's margin 31 pixels to the right must stay near white.
  for (auto [x, y] : kCardCentres) {
    Pixel card = blank.at(x, y);
    EXPECT_EQ(card.red, 255) << x;  // the glows tint everything around, the card is white
    EXPECT_EQ(card.green, 255) << x;
    EXPECT_EQ(card.blue, 255) << x;
    Pixel icon = withIcons.at(x, y);
    EXPECT_EQ(icon.red, 0) << x;
    EXPECT_EQ(icon.blue, 255) << x;
    // The card's white margin beside the icon (card local x 32, icon ends at 25).
    Pixel margin = withIcons.at(x + 31, y);
    EXPECT_GT(margin.red, 240) << x;
  }
}

TEST(InstallerArtworkDrawing, GlowsAreEllipsesWithoutExtension) {
  Image image = renderArtwork({});
  // Each sample point is fixed: (5, 5) is pure white, (100, 130) lies in the blue glow with full
  // blue and reduced red, and (760, 60) lies in the warm glow with full red and reduced blue.
  Pixel corner = image.at(5, 5);  // outside both ellipses
  EXPECT_EQ(corner.red, 255);
  EXPECT_EQ(corner.green, 255);
  EXPECT_EQ(corner.blue, 255);
  Pixel blueGlow = image.at(100, 130);
  EXPECT_EQ(blueGlow.blue, 255);
  EXPECT_LT(blueGlow.red, 245);
  Pixel warmGlow = image.at(760, 60);
  EXPECT_EQ(warmGlow.red, 255);
  EXPECT_LT(warmGlow.blue, 245);
}

TEST(InstallerArtworkDrawing, RedrawGivesIdenticalPixels) {
  InstallerArtwork::Icon icon = solidIcon(0.2, 0.6, 0.3);
  // Mixes icons with empty slots, so the drawing path for a missing icon is rendered twice as
  // well.
  InstallerArtwork::DocumentIcons icons = {icon, nullptr, icon, nullptr};
  for (double scale : {1.0, 2.0}) {
    EXPECT_TRUE(renderArtwork(icons, scale).samePixels(renderArtwork(icons, scale))) << scale;
  }
}

// The artwork drawn in a view of the given height; the layout stays fixed.
Image renderArtworkOfHeight(int height, const InstallerArtwork::DocumentIcons& icons = {}) {
  return Image::render(kArtworkWidth, height, [&](cairo_t* cr) {
    InstallerArtwork::drawArtwork(cr, kArtworkWidth, height, icons);
  });
}

// How far a pixel is from white: the largest shortfall of its three components.
int shortfallFromWhite(const Pixel& p) {
  return 255 - std::min({p.red, p.green, p.blue});
}

// Requires an exact opaque colour. The alpha of expected is ignored, and 255 is checked instead.
void expectColor(const Image& image, int x, int y, Pixel expected) {
  Pixel p = image.at(x, y);
  EXPECT_EQ(p.red, expected.red) << "at " << x << ", " << y;
  EXPECT_EQ(p.green, expected.green) << "at " << x << ", " << y;
  EXPECT_EQ(p.blue, expected.blue) << "at " << x << ", " << y;
  EXPECT_EQ(p.alpha, 255) << "at " << x << ", " << y;
}

TEST(InstallerArtworkDrawing, CardsTiltAsTheirAnglesTurnThemInTheFlippedView) {
  // A negative angle turns a card counter-clockwise on screen: the outer cards lean outward,
  // card 0 with its top-right corner higher than its top-left, card 3 the other way round.
  InstallerArtwork::Icon blue = solidIcon(0, 0, 1);
  Image image = renderArtworkOfHeight(kArtworkHeight, {blue, blue, blue, blue});
  // Returns the first row from the top, in column x, where the blue icon shows, or -1 if none does
  // within rows 0 to 119.
  auto iconTop = [&](int x) {
    for (int y = 0; y < 120; ++y)
      if (Pixel p = image.at(x, y); p.blue > 200 && p.red < 60) return y;
    return -1;
  };
  struct Edge {
    int card;
    int leftColumn, rightColumn;
    double leftTop, rightTop;  // where the icon's top edge crosses the column centres
  };
  // Each column pair is 13 pixels left and 12 pixels right of a card centre. The outer cards fall
  // about 6.2 pixels over 25 (roughly 14°), the inner ones about 3.1 (roughly 7°), and the values
  // for cards 3 and 2 mirror those for 0 and 1.
  const Edge edges[] = {
      {0, 167, 192, 45.29, 39.06},
      {1, 312, 337, 25.33, 22.26},
      {2, 462, 487, 22.26, 25.33},
      {3, 607, 632, 39.06, 45.29},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.card);
    int left = iconTop(e.leftColumn), right = iconTop(e.rightColumn);
    EXPECT_NEAR(left, e.leftTop, 1.0);
    EXPECT_NEAR(right, e.rightTop, 1.0);
    if (e.card < 2) {
      EXPECT_GT(left, right) << "the top-right corner is higher";
    } else {
      EXPECT_LT(left, right) << "the top-left corner is higher";
    }
  }
}

TEST(InstallerArtworkDrawing, BottomFadeRunsFromClearAt170ToWhiteAt241) {
  Image image = renderArtworkOfHeight(kArtworkHeight);
  // Column 100 holds only the first glow and the fade. The glow alone gives the shortfall
  // 30 * (1 - d) in red, d its normalised distance from (220, 145); the fade keeps (1 - t) of
  // it, t = (y - 170) / 71.
  auto expected = [](double y) {
    // The + 0.5 samples pixel centres. At y 150, d is about 0.301 and t is 0, which expects a red
    // shortfall near 21. At y 227, d is about 0.643 and t is about 0.81, which expects a shortfall
    // near 2.
    double d = std::hypot((100.5 - 220) / 400, (y + 0.5 - 145) / 145);
    double t = std::clamp((y + 0.5 - 170) / 71, 0.0, 1.0);
    return 30 * (1 - d) * (1 - t);
  };
  for (int y : {150, 169, 175, 200, 227}) {
    SCOPED_TRACE(y);
    EXPECT_NEAR(255 - image.at(100, y).red, expected(y), 1.0);
  }
  // At y 175 the shortfall expected is about 17.6, well over four times the 2 expected at y 227.
  EXPECT_GT(shortfallFromWhite(image.at(100, 175)), 4 * shortfallFromWhite(image.at(100, 227)))
      << "y 175 is barely faded, y 227 four fifths";
  // A short sidebar line at y 179 to 184, a fifth of the way into the fade.
  double t = (180.5 - 170) / 71;
  Pixel line = image.at(240, 180);
  EXPECT_NEAR(line.red, 226 + (255 - 226) * t, 1.0);
  EXPECT_NEAR(line.blue, 242 + (255 - 242) * t, 1.0);

  // Drawn taller than its view, the fade ends white at y 241; below it the glow shows again.
  Image tall = renderArtworkOfHeight(260);
  for (int x = 0; x < kArtworkWidth; ++x) EXPECT_LE(shortfallFromWhite(tall.at(x, 240)), 1) << x;
  EXPECT_GT(shortfallFromWhite(tall.at(220, 245)), 5);
}

TEST(InstallerArtworkDrawing, ApplicationWindowMockUsesItsColours) {
  Image image = renderArtworkOfHeight(kArtworkHeight);
  expectColor(image, 233, 99, {232, 237, 245});   // the third title-bar dot
  expectColor(image, 400, 115, {237, 241, 247});  // the divider, one row high
  expectColor(image, 560, 115, {237, 241, 247});
  // The rows just above and below must differ, so the divider is exactly one row, row 115.
  for (int y : {114, 116}) EXPECT_NE(image.at(400, y).red, 237) << y;
  expectColor(image, 240, 130, {243, 246, 251});  // the sidebar above its lines
  expectColor(image, 277, 150, {243, 246, 251});  // the sidebar right of its lines
  expectColor(image, 240, 139, {226, 232, 242});  // the first short line
  expectColor(image, 400, 137, {226, 232, 242});  // the first long line
}

struct BoundsCase {
  const char* name;
  int width;
  int height;
  std::function<void(cairo_t*, int, int)> draw;
};

void PrintTo(const BoundsCase& c, std::ostream* out) {
  *out << c.name;
}

class DrawsOnlyInsideItsBounds : public ::testing::TestWithParam<BoundsCase> {};

// The canvas is 40 pixels larger on each side and prefilled with opaque green. The drawer is
// offset by that margin, so any changed pixel must lie within [40, 40 + w) across and [40, 40 + h)
// down.
TEST_P(DrawsOnlyInsideItsBounds, LeavesTheSurroundingsUntouched) {
  const BoundsCase& c = GetParam();
  constexpr int kMargin = 40;
  const Pixel sentinel{0, 255, 0, 255};
  Image image = Image::render(
      c.width + 2 * kMargin, c.height + 2 * kMargin,
      [&](cairo_t* cr) { c.draw(cr, c.width, c.height); }, 1, kMargin, kMargin, sentinel);
  auto touched = [&](const Pixel& p) {
    return p.red != sentinel.red || p.green != sentinel.green || p.blue != sentinel.blue ||
           p.alpha != sentinel.alpha;
  };
  // Without a region, ink scans the whole canvas, so any change anywhere in the margin would widen
  // the extent.
  auto inside = image.ink(touched);
  ASSERT_TRUE(inside) << "nothing drawn";
  EXPECT_GE(inside->left, kMargin);
  EXPECT_GE(inside->top, kMargin);
  EXPECT_LT(inside->right, kMargin + c.width);
  EXPECT_LT(inside->bottom, kMargin + c.height);
}

// The cases push each drawer to an extreme: a focused button with a title far too long for it, a
// bar value of 400, and a band position of 599, next to where the sweep wraps.
INSTANTIATE_TEST_SUITE_P(
    Drawers, DrawsOnlyInsideItsBounds,
    ::testing::Values(
        BoundsCase{"artwork", kArtworkWidth, kArtworkHeight,
                   [](cairo_t* cr, int w, int h) {
                     InstallerArtwork::Icon icon = solidIcon(1, 0, 0);
                     InstallerArtwork::drawArtwork(cr, w, h, {icon, icon, icon, icon});
                   }},
        BoundsCase{"flippedView", 60, 40,
                   [](cairo_t* cr, int w, int h) { FlippedView::drawBackground(cr, w, h); }},
        BoundsCase{"focusedButtonWithLongTitle", 120, 30,
                   [](cairo_t* cr, int w, int h) {
                     AccentButton::draw(cr, w, h, "A title far too long for this button", true,
                                        false);
                   }},
        BoundsCase{
            "barAbove100", kBarWidth, kBarHeight,
            [](cairo_t* cr, int w, int h) { InstallerProgress::draw(cr, w, h, {.value = 400}); }},
        BoundsCase{"bandBeyondTheEnd", kBarWidth, kBarHeight,
                   [](cairo_t* cr, int w, int h) {
                     InstallerProgress::draw(cr, w, h, {.indeterminate = true, .position = 599});
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// WCAG 2's contrast ratio of two opaque sRGB colours.
double contrast(const Color& a, const Color& b) {
  // Components run from 0 to 1. White against black gives (1 + 0.05) / (0 + 0.05) = 21, the top of
  // the scale, and identical colours give 1.
  auto linear = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](const Color& c) {
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour with alpha as it shows over a background.
Color over(const Color& top, const Color& below) {
  // Source-over blending with an opaque result: black at alpha 0.5 over white gives grey 0.5.
  auto mix = [&](double t, double b) { return t * top.alpha + b * (1 - top.alpha); };
  return {mix(top.red, below.red), mix(top.green, below.green), mix(top.blue, below.blue), 1};
}

TEST(HighContrastPalette, MeetsWcagAaWhereTheDesignsColoursDoNot) {
  struct Pair {
    const char* what;
    Color Palette::*foreground;
    Color Palette::*background;
    double needed;  // 4.5 for text, 3 for a control's parts
  };
  const Pair pairs[] = {
      {"title on the button's left", &Palette::buttonTitle, &Palette::buttonStart, 4.5},
      {"title on the button's right", &Palette::buttonTitle, &Palette::buttonEnd, 4.5},
      {"heading", &Palette::ink, &Palette::background, 4.5},
      {"detail and secondary button", &Palette::secondary, &Palette::background, 4.5},
      {"slogan", &Palette::slate, &Palette::background, 4.5},
      {"\"Office\"", &Palette::accent, &Palette::background, 4.5},
      {"disabled secondary button", &Palette::disabled, &Palette::background, 4.5},
      {"progress against its track", &Palette::progressBar, &Palette::progressTrack, 3},
      {"the card's edge", &Palette::border, &Palette::background, 3},
  };
  for (const Pair& pair : pairs) {
    const Palette& p = colors::kHighContrast;
    // Pointers to Palette members let one table name both colours of each pair. The foreground is
    // blended over its background first, since a palette colour may carry alpha.
    const Color background = p.*pair.background;
    EXPECT_GE(contrast(over(p.*pair.foreground, background), background), pair.needed) << pair.what;
  }
  // The design's colours are kept outside high contrast, below AA where the design put them.
  const Palette& s = colors::kStandard;
  EXPECT_LT(contrast(s.buttonTitle, s.buttonStart), 3);
  EXPECT_LT(contrast(over(s.secondary, s.background), s.background), 4.5);
  // focusRing is compared as a number: the high-contrast value must be at least three times the
  // standard one.
  EXPECT_GE(colors::kHighContrast.focusRing, 3 * colors::kStandard.focusRing);
  // The track's edge sets the high-contrast track apart from the white card.
  EXPECT_GE(contrast(colors::kHighContrast.progressTrackEdge, s.background), 3);
}

// Draws the card and then its border at 100 by 80, once rounded and once square.
TEST(CardDrawing, CornersAreRoundAndClearOnlyWhereTheDisplayComposites) {
  for (bool rounded : {true, false}) {
    Image image = Image::render(100, 80, [&](cairo_t* cr) {
      CardView::drawCard(cr, 100, 80, colors::kStandard, rounded);
      CardView::drawBorder(cr, 100, 80, colors::kStandard, rounded);
    });
    // Opposite corners are transparent only when rounded. The left edge at y 40 shows the border
    // colour, red 217 and blue 232, either way.
    EXPECT_EQ(image.at(0, 0).alpha, rounded ? 0 : 255) << rounded;
    EXPECT_EQ(image.at(99, 79).alpha, rounded ? 0 : 255) << rounded;
    const Pixel edge = image.at(0, 40);
    EXPECT_EQ(edge.red, 217);
    EXPECT_EQ(edge.blue, 232);
  }
}

}  // namespace
}  // namespace kiv
