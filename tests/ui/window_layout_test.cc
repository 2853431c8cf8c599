// The layout as the window draws it: each screen rendered the way GTK renders it for the display,
// and each control found in the frame by its own colours: where it sits, that it is centred,
// that nothing overlaps or is cut, and that larger text and long translations grow the window
// instead of being clipped.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/text/json.h"
#include "tests/ui/pixels.h"
#include "tests/ui/window_fixture.h"

namespace kiv {
namespace {

using testing::Image;
using testing::InkBox;
using testing::Pixel;

bool isOrange(const Pixel& p) {  // the primary button's gradient
  return p.alpha == 255 && p.red > 240 && p.green > 30 && p.green < 110 && p.blue < 60;
}
bool isTrack(const Pixel& p) {  // the progress bar's empty track
  return p.red == 233 && p.green == 238 && p.blue == 247;
}
bool isInk(const Pixel& p) {  // the heading's and the product name's dark blue
  return p.alpha == 255 && p.red < 90 && p.green < 100 && p.blue < 120 && p.blue > p.red;
}
bool isGreyText(const Pixel& p) {  // the detail's and the secondary button's grey
  return p.alpha == 255 && p.red < 200 && std::abs(p.red - p.green) < 6 &&
         std::abs(p.green - p.blue) < 6;
}

class WindowLayoutTest : public testing::WindowFixture {
 protected:
  void TearDown() override {
    WindowFixture::TearDown();
    GtkSettings* settings = gtk_settings_get_default();
    if (settings) g_object_set(settings, "gtk-xft-dpi", dpi_, "gtk-theme-name", theme_, nullptr);
    g_free(theme_);
  }
  void SetUp() override {
    WindowFixture::SetUp();
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi_, "gtk-theme-name", &theme_,
                 nullptr);
  }

  InstallerWindow& show() {
    InstallerWindow& window = makeWindow();
    window.makeKeyAndOrderFront();
    return window;
  }

  // The window as GTK draws it on the display, once its layout has settled.
  Image frame() {
    GtkWidget* widget = GTK_WIDGET(window_->view().window());
    testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_TRUE(testing::runMainLoopUntil([&] {
      return gtk_widget_get_mapped(widget) &&
             gtk_widget_get_height(widget) ==
                 gtk_widget_get_height(GTK_WIDGET(window_->view().root()));
    }));
    // A window in the middle of a new layout gives no drawing yet: the next frame does.
    GskRenderNode* node = nullptr;
    int width = 0, height = 0;
    EXPECT_TRUE(testing::runMainLoopUntil([&] {
      width = gtk_widget_get_width(widget);
      height = gtk_widget_get_height(widget);
      GdkPaintable* paintable = gtk_widget_paintable_new(widget);
      GtkSnapshot* snapshot = gtk_snapshot_new();
      gdk_paintable_snapshot(paintable, snapshot, width, height);
      node = gtk_snapshot_free_to_node(snapshot);
      g_object_unref(paintable);
      return node != nullptr;
    })) << "the window draws";
    // A renderer of the frame's own, as the window's Cairo renderer draws.
    GskRenderer* renderer = gsk_cairo_renderer_new();
    EXPECT_TRUE(gsk_renderer_realize(renderer, nullptr, nullptr));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, nullptr);
    gsk_renderer_unrealize(renderer);
    g_object_unref(renderer);
    Image image(width, height);
    cairo_surface_flush(image.surface());
    gdk_texture_download(texture, cairo_image_surface_get_data(image.surface()),
                         cairo_image_surface_get_stride(image.surface()));
    cairo_surface_mark_dirty(image.surface());
    g_object_unref(texture);
    gsk_render_node_unref(node);
    return image;
  }

  int dpi_ = 0;
  char* theme_ = nullptr;
};

struct ScreenCase {
  const char* name;
  std::function<void(InstallerWindow&)> show;
  std::optional<InkBox> primary;  // the button's body: its frame less 1 on every side
  bool progress;
  int detailTop, detailBottom;  // the detail's frame, rows
  bool secondary;
};

TEST_F(WindowLayoutTest, EveryScreenDrawsItsControlsInTheirFrames) {
  InstallerWindow& window = show();
  const ScreenCase cases[] = {
      {"welcome", [](InstallerWindow& w) { w.welcome(); }, InkBox{241, 451, 558, 494}, false, 555,
       587, false},
      {"working",
       [](InstallerWindow& w) {
         w.working("Downloading", "Connecting", 0.0);
         w.view().showSecondary(true);
       },
       std::nullopt, true, 472, 520, true},
      {"failure",
       [](InstallerWindow& w) {
         w.showFailure(std::make_exception_ptr(InstallerFailure::fromKey("network")));
       },
       InkBox{241, 471, 558, 514}, false, 415, 460, false},
      {"application running", [](InstallerWindow& w) { w.showApplicationRunning(std::nullopt); },
       InkBox{241, 471, 558, 514}, false, 415, 460, true},
      {"complete", [](InstallerWindow& w) { w.showComplete(); }, InkBox{241, 471, 558, 514}, false,
       419, 465, true},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.show(window);
    const Image image = frame();
    ASSERT_EQ(image.width(), 800);
    ASSERT_EQ(image.height(), 600) << "short texts at the design's size: the design's card";

    const auto primary = image.ink(isOrange, 0, 400, 799, 599);
    ASSERT_EQ(primary.has_value(), c.primary.has_value());
    if (c.primary) {
      EXPECT_NEAR(primary->left, c.primary->left, 1);
      EXPECT_NEAR(primary->right, c.primary->right, 1);
      EXPECT_NEAR(primary->top, c.primary->top, 1);
      EXPECT_NEAR(primary->bottom, c.primary->bottom, 1);
    }
    const auto track = image.ink(isTrack, 0, 380, 799, 599);
    ASSERT_EQ(track.has_value(), c.progress);
    if (c.progress) {
      EXPECT_NEAR(track->left, 160, 1);
      EXPECT_NEAR(track->right, 639, 1);
      EXPECT_NEAR(track->top, 444, 1);
      EXPECT_NEAR(track->bottom, 453, 1);
    }
    // The heading: one centred line in its frame, above the detail.
    const auto heading = image.ink(isInk, 100, 377, 699, 414);
    ASSERT_TRUE(heading);
    EXPECT_NEAR(heading->centerX(), 400, 3);
    // The detail: centred in its own frame, nothing of it elsewhere under the artwork.
    const auto detail = image.ink(isGreyText, 60, c.detailTop, 739, c.detailBottom);
    ASSERT_TRUE(detail);
    EXPECT_NEAR(detail->centerX(), 400, 3);
    if (c.primary) {
      EXPECT_LT(heading->bottom, std::min(detail->top, primary->top));
    }
    const auto secondary = image.ink(isGreyText, 300, 522, 499, 565);
    EXPECT_EQ(secondary.has_value() && c.secondary, c.secondary);
    // The "×" sits in its corner, the slogan under the brand.
    const auto close = image.ink(isInk, 750, 8, 789, 45);
    ASSERT_TRUE(close);
    EXPECT_NEAR(close->centerX(), 770, 3);
    EXPECT_TRUE(image.ink([](const Pixel& p) { return p.red < 200 && p.alpha == 255; }, 150, 116,
                          649, 143));
  }
}

TEST_F(WindowLayoutTest, BrandHeaderIsCentredAsOneGroupAndTheCardHasItsBorder) {
  show();
  const Image image = frame();
  // The logo and the name: everything drawn in the header's band, from the logo's left to the
  // name's right, is centred in the window.
  const auto group =
      image.ink([](const Pixel& p) { return p.alpha == 255 && p.red + p.green + p.blue < 600; }, 60,
                43, 739, 108);
  ASSERT_TRUE(group);
  EXPECT_NEAR(group->centerX(), 400, 4);
  const auto name = image.ink(isInk, 60, 43, 739, 108);
  ASSERT_TRUE(name);
  // "Kiv" in ink, then "Office" in the accent colour, right of it (the logo is orange too).
  const auto office = image.ink(isOrange, name->left, 43, 739, 108);
  ASSERT_TRUE(office) << "\"Office\" in the accent colour";
  EXPECT_GT(office->left, name->left + 20);
  EXPECT_GT(office->right, name->right);
  EXPECT_EQ(gtk_window_get_title(window_->view().window()),
            configuration_.productName() + " Installer");
  EXPECT_FALSE(gtk_window_get_decorated(window_->view().window()));
  // The border runs along every edge; without a compositor the corners are square and drawn.
  const Pixel edge = image.at(0, 300);
  EXPECT_EQ(edge.red, 217);
  EXPECT_EQ(edge.blue, 232);
  if (!gdk_display_is_composited(gdk_display_get_default())) {
    EXPECT_EQ(image.at(0, 0).alpha, 255) << "no black corner without a compositor";
    EXPECT_EQ(image.at(799, 599).alpha, 255);
  }
}

// What the catalog says in a language, read from the shipped file.
std::string catalogText(const std::string& language, const std::string& key) {
  std::ifstream in(std::string(KIV_SOURCE_DIR) + "/resources/installer-locales.json");
  std::stringstream text;
  text << in.rdbuf();
  return platform::Json::parse(text.str()).at(language).at(key);
}

TEST_F(WindowLayoutTest, LargeTextAndLongTranslationsGrowTheWindowAndAreNeverCut) {
  struct Case {
    double scale;
    std::string detail;
  };
  const std::string hebrew = catalogText("he", "diskSpace");
  const std::string german = catalogText("de", "diskSpace");
  for (const Case& c :
       {Case{1, german + " " + german + " " + german}, Case{1.5, hebrew}, Case{2, german}}) {
    SCOPED_TRACE(c.scale);
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", static_cast<int>(96 * 1024 * c.scale),
                 nullptr);
    InstallerWindow& window = show();
    window.showFailure(
        std::make_exception_ptr(InstallerFailure(c.detail, InstallerFailureReason::general)));
    const Image image = frame();
    EXPECT_GT(image.height(), 600) << "the window grew for the text";
    // Every text shows all its lines: its layout fits the room it was given.
    const InstallerView& view = window.view();
    for (GtkWidget* label :
         {view.headingLabel(), view.detailLabel(), view.productName(), view.sloganLabel()}) {
      int width = 0, height = 0;
      pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &width, &height);
      EXPECT_LE(height, gtk_widget_get_height(label)) << gtk_label_get_text(GTK_LABEL(label));
      EXPECT_LE(width, gtk_widget_get_width(label)) << gtk_label_get_text(GTK_LABEL(label));
      EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))));
    }
    // Drawn, the detail ends above the button, and the button is whole inside the card.
    const auto primary = image.ink(isOrange, 0, 300, image.width() - 1, image.height() - 1);
    ASSERT_TRUE(primary);
    const auto detail = image.ink(isGreyText, 60, 380, 739, primary->top - 1);
    ASSERT_TRUE(detail);
    EXPECT_FALSE(image.ink(isGreyText, 60, primary->top, 739, primary->bottom))
        << "no text under the button";
    EXPECT_LT(primary->bottom, image.height() - 4);
    EXPECT_GE(primary->bottom - primary->top + 3, 46 * std::min(c.scale, 1.2));
    window_.reset();
  }
}

}  // namespace
}  // namespace kiv
