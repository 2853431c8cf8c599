// What a frame repaints: the animated progress bar alone, not the views under it, and the
// renderer the installer chooses.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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

class RedrawRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::openDisplay()) GTEST_SKIP() << "no display";
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations_, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    window_ = GTK_WINDOW(gtk_window_new());
    root_ = KIV_FLIPPED_VIEW(kiv_flipped_view_new(800, 600));
    // A root view that counts how often it paints itself.
    FlippedView::setDrawings(root_, [this](cairo_t* cr, double width, double height) {
      ++draws_;
      FlippedView::drawBackground(cr, width, height);
    });
    gtk_window_set_child(window_, GTK_WIDGET(root_));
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

  KivFlippedView* root_ = nullptr;  // owned by the window
  int draws_ = 0;
  GtkWindow* window_ = nullptr;
  int frames_ = 0;
  gboolean animations_ = TRUE;
};

TEST_F(RedrawRegion, SweepingBarRepaintsNeitherTheCardNorItsOtherViews) {
  GtkWidget* bar = kiv_installer_progress_new();
  KivInstallerProgress* progress = KIV_INSTALLER_PROGRESS(bar);
  kiv_installer_progress_set_indeterminate(progress, TRUE);
  FlippedView::addSubview(root_, bar, {160, 444, 480, 10});
  gtk_window_present(window_);
  ASSERT_TRUE(runUntil([&] { return draws_ > 0 && gtk_widget_get_mapped(bar); }));
  const int painted = draws_;
  countFrames();
  kiv_installer_progress_start_animation(progress);
  ASSERT_TRUE(runUntil([&] { return frames_ >= 10; })) << frames_ << " frames";
  kiv_installer_progress_stop_animation(progress);
  EXPECT_EQ(draws_, painted) << "the card was painted again for a moving bar";

  // The card's own drawing is kept until it asks for a new one or changes size.
  kiv_flipped_view_set_needs_display(root_);
  EXPECT_TRUE(runUntil([&] { return draws_ == painted + 1; }));
  kiv_flipped_view_set_design_size(root_, 900, 700);
  EXPECT_TRUE(runUntil([&] { return draws_ == painted + 2; }));
}

TEST_F(RedrawRegion, WindowsDrawWithCairoUnlessTheUserChoseARenderer) {
  // Shown, not only realized: a window destroyed before it was ever mapped leaves X11's frame
  // synchronisation counter behind, and a later frame writes to it.
  gtk_window_present(window_);
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); }));
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
  ASSERT_NE(renderer, nullptr);
  const char* chosen = std::getenv("GSK_RENDERER");
  if (chosen && *chosen) GTEST_SKIP() << "GSK_RENDERER=" << chosen << " decides";
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), "GskCairoRenderer");
}

}  // namespace
}  // namespace kiv
