// What a frame repaints: the animated progress bar alone, not the views under it, and the
// renderer the installer chooses.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/gui.h"
#include "ui/controls/flipped_view.h"
#include "ui/controls/installer_progress.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

// A root view that counts how often it paints itself.
class CountingView : public FlippedView {
 public:
  void draw(cairo_t* cr, double width, double height) const override {
    ++draws;
    FlippedView::draw(cr, width, height);
  }
  mutable int draws = 0;
};

class RedrawRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::openDisplay()) GTEST_SKIP() << "no display";
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations_, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    root_ = std::make_unique<CountingView>();
    root_->setSize(800, 600);
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_child(window_, root_->widget());
  }
  void TearDown() override {
    if (!window_) return;
    gtk_window_destroy(window_);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", animations_, nullptr);
  }

  // Counts the frames the window paints from now on.
  void countFrames() {
    g_signal_connect(
        gtk_widget_get_frame_clock(GTK_WIDGET(window_)), "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer count) noexcept { ++*static_cast<int*>(count); }),
        &frames_);
  }

  std::unique_ptr<CountingView> root_;  // made once the display is open
  GtkWindow* window_ = nullptr;
  int frames_ = 0;
  gboolean animations_ = TRUE;
};

TEST_F(RedrawRegion, SweepingBarRepaintsNeitherTheCardNorItsOtherViews) {
  InstallerProgress progress;
  progress.setIndeterminate(true);
  root_->addSubview(progress.widget(), {160, 444, 480, 10});
  gtk_window_present(window_);
  ASSERT_TRUE(
      runUntil([&] { return root_->draws > 0 && gtk_widget_get_mapped(progress.widget()); }));
  const int painted = root_->draws;
  countFrames();
  progress.startAnimation();
  ASSERT_TRUE(runUntil([&] { return frames_ >= 10; })) << frames_ << " frames";
  progress.stopAnimation();
  EXPECT_EQ(root_->draws, painted) << "the card was painted again for a moving bar";

  // The card's own drawing is kept until it asks for a new one or changes size.
  root_->setNeedsDisplay();
  EXPECT_TRUE(runUntil([&] { return root_->draws == painted + 1; }));
  root_->setSize(900, 700);
  EXPECT_TRUE(runUntil([&] { return root_->draws == painted + 2; }));
}

TEST_F(RedrawRegion, WindowsDrawWithCairoUnlessTheUserChoseARenderer) {
  gtk_widget_realize(GTK_WIDGET(window_));
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
  ASSERT_NE(renderer, nullptr);
  const char* chosen = std::getenv("GSK_RENDERER");
  if (chosen && *chosen) GTEST_SKIP() << "GSK_RENDERER=" << chosen << " decides";
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), "GskCairoRenderer");
}

}  // namespace
}  // namespace kiv
