// Every control's frame on every screen, measured from the laid-out widgets of a shown window,
// and the brand header's centring.
#include <gtest/gtest.h>

#include "tests/ui/window_fixture.h"
#include "ui/controls/text_drawing.h"

namespace kiv {

bool operator==(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
void PrintTo(const Rect& r, std::ostream* out) {
  *out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace {

using WindowLayout::Screen;

class WindowLayoutTest : public testing::WindowFixture {
 protected:
  // The widget's frame in the root view, once the window has laid it out as requested.
  Rect frameOf(GtkWidget* widget) {
    graphene_rect_t bounds{};
    testing::runMainLoopUntil(
        [&] {
          int width = 0, height = 0;
          gtk_widget_get_size_request(widget, &width, &height);
          return gtk_widget_compute_bounds(widget, window_->view().root(), &bounds) &&
                 static_cast<int>(bounds.size.width) == width &&
                 static_cast<int>(bounds.size.height) == height;
        },
        std::chrono::seconds(5));
    return {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
  }
  bool visible(GtkWidget* widget) { return gtk_widget_get_visible(widget); }
};

TEST_F(WindowLayoutTest, EveryControlSitsInItsFrameOnEveryScreen) {
  InstallerWindow& window = makeWindow();
  window.makeKeyAndOrderFront();
  const InstallerView& view = window.view();
  struct Case {
    Screen screen;
    std::function<void()> show;
    Rect detail, primary, secondary;
    bool primaryShown, secondaryShown, progressShown;
  };
  const Case cases[] = {
      {Screen::welcome,
       [&] { window.welcome(); },
       {75, 555, 650, 32},
       {240, 450, 320, 46},
       {300, 530, 200, 32},
       true,
       false,
       false},
      {Screen::working,
       [&] { window.working("t", "m", std::nullopt); },
       {100, 472, 600, 48},
       {240, 450, 320, 46},
       {300, 530, 200, 32},
       false,
       false,
       true},
      {Screen::failure,
       [&] { window.showFailure(std::make_exception_ptr(InstallerFailure::fromKey("network"))); },
       {100, 415, 600, 45},
       {240, 470, 320, 46},
       {300, 525, 200, 32},
       true,
       false,
       false},
      {Screen::applicationRunning,
       [&] { window.showApplicationRunning(std::nullopt); },
       {100, 415, 600, 45},
       {240, 470, 320, 46},
       {300, 525, 200, 32},
       true,
       true,
       false},
      {Screen::complete,
       [&] { window.showComplete(); },
       {100, 419, 600, 46},
       {240, 470, 320, 46},
       {300, 530, 200, 32},
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.screen));
    c.show();
    EXPECT_EQ(frameOf(view.artwork().widget()), (Rect{1, 156, 798, 228}));
    EXPECT_EQ(frameOf(view.heading().widget()), (Rect{100, 377, 600, 38}));
    EXPECT_EQ(frameOf(view.detail().widget()), c.detail);
    EXPECT_EQ(visible(view.primary().widget()), c.primaryShown);
    if (c.primaryShown) {
      EXPECT_EQ(frameOf(view.primary().widget()), c.primary);
    }
    EXPECT_EQ(visible(view.secondary()), c.secondaryShown);
    if (c.secondaryShown) {
      EXPECT_EQ(frameOf(view.secondary()), c.secondary);
    }
    EXPECT_EQ(visible(view.progress().widget()), c.progressShown);
    if (c.progressShown) {
      EXPECT_EQ(frameOf(view.progress().widget()), (Rect{160, 444, 480, 10}));
    }
    EXPECT_EQ(frameOf(view.closeButton()), (Rect{750, 8, 40, 38}));
    EXPECT_EQ(frameOf(view.slogan().widget()), (Rect{150, 116, 500, 28}));
  }
  // A fraction selects the determinate bar.
  window.working("t", "m", 0.0);
  EXPECT_FALSE(view.progress().isIndeterminate());
}

TEST_F(WindowLayoutTest, BrandHeaderIsCentredAsOneGroup) {
  // A name 300 points wide: w = 304, the logo at 216 and the name at 280; the group ends at 584.
  const WindowLayout::BrandFrames worked = WindowLayout::brandFrames(300);
  EXPECT_EQ(worked.logo, (Rect{216, 43, 56, 64}));
  EXPECT_EQ(worked.name, (Rect{280, 49, 304, 60}));
  EXPECT_EQ(WindowLayout::brandFrames(299.2).name.width, 304) << "rounded up, then 4 more";

  InstallerWindow& window = makeWindow();
  window.makeKeyAndOrderFront();
  const InstallerView& view = window.view();
  const WindowLayout::BrandFrames expected =
      WindowLayout::brandFrames(naturalTextWidth("Kiv Office", view.productName().style()));
  EXPECT_EQ(frameOf(view.logo()), expected.logo);
  EXPECT_EQ(frameOf(view.productName().widget()), expected.name);
  EXPECT_EQ(expected.logo.x * 2 + 64 + expected.name.width, 800) << "centred in the window";
  EXPECT_EQ(view.productName().text(), "Kiv Office");
  EXPECT_EQ(gtk_window_get_title(view.window()), configuration_.productName() + " Installer");
  EXPECT_FALSE(gtk_window_get_decorated(view.window()));
  EXPECT_FALSE(gtk_window_get_resizable(view.window()));
}

}  // namespace
}  // namespace kiv
