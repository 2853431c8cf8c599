#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/desktop/gui.h"
#include "ui/controls/accent_button.h"
#include "ui/controls/flipped_view.h"
#include "ui/controls/installer_progress.h"
#include "ui/installer_artwork.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until done() holds or the time is up; answers done().
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

void runFor(std::chrono::milliseconds duration) {
  runUntil([] { return false; }, duration);
}

// A shown window holding a root view; counts redraw requests of one watched widget.
class ControlWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::openDisplay()) GTEST_SKIP() << "no display";
    root_ = std::make_unique<FlippedView>();
    root_->setSize(800, 600);
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_child(window_, root_->widget());
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations_, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
  }
  void TearDown() override {
    if (paintable_) g_object_unref(paintable_);
    if (window_) {
      gtk_window_destroy(window_);
      g_object_set(gtk_settings_get_default(), "gtk-enable-animations", animations_, nullptr);
    }
  }

  // Shows the window and waits until widget has its size; afterwards counts its redraws.
  void showAndWatch(GtkWidget* widget) {
    gtk_window_present(window_);
    ASSERT_TRUE(runUntil(
        [&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }));
    paintable_ = gtk_widget_paintable_new(widget);
    g_signal_connect(
        paintable_, "invalidate-contents",
        G_CALLBACK(+[](GdkPaintable*, gpointer count) { ++*static_cast<int*>(count); }), &redraws_);
    runFor(50ms);
    redraws_ = 0;
  }

  std::unique_ptr<FlippedView> root_;  // made once the display is open
  GtkWindow* window_ = nullptr;
  GdkPaintable* paintable_ = nullptr;
  int redraws_ = 0;
  gboolean animations_ = TRUE;
};

TEST_F(ControlWidgets, RootViewPlacesSubviewsByTheirTopLeftCorner) {
  AccentButton button("Install");
  root_->addSubview(button.widget(), {240, 450, 320, 46});
  showAndWatch(button.widget());
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(button.widget(), root_->widget(), &bounds));
  EXPECT_EQ(bounds.origin.x, 240);
  EXPECT_EQ(bounds.origin.y, 450);
  EXPECT_EQ(bounds.size.width, 320);
  EXPECT_EQ(bounds.size.height, 46);
  root_->setFrame(button.widget(), {240, 470, 320, 46});
  ASSERT_TRUE(runUntil([&] {
    return gtk_widget_compute_bounds(button.widget(), root_->widget(), &bounds) &&
           bounds.origin.y == 470;
  }));
}

TEST_F(ControlWidgets, SettingTheValueRedrawsTheBar) {
  InstallerProgress progress;
  root_->addSubview(progress.widget(), {160, 444, 480, 10});
  showAndWatch(progress.widget());
  progress.setDoubleValue(50);
  EXPECT_EQ(progress.doubleValue(), 50);
  EXPECT_TRUE(runUntil([&] { return redraws_ > 0; }));
}

TEST_F(ControlWidgets, SweepTimerAdvancesByTheBarWidthUntilStopped) {
  InstallerProgress progress;
  progress.setIndeterminate(true);
  root_->addSubview(progress.widget(), {160, 444, 480, 10});
  showAndWatch(progress.widget());

  progress.tick();
  EXPECT_EQ(progress.position(), 6);
  progress.startAnimation();
  EXPECT_TRUE(progress.isAnimating());
  ASSERT_TRUE(runUntil([&] { return progress.position() >= 18; }));
  EXPECT_GT(redraws_, 0);
  progress.stopAnimation();
  EXPECT_FALSE(progress.isAnimating());
  double stoppedAt = progress.position();
  runFor(120ms);
  EXPECT_EQ(progress.position(), stoppedAt);
  progress.startAnimation();  // continues from where it stopped
  ASSERT_TRUE(runUntil([&] { return progress.position() > stoppedAt; }));
}

TEST_F(ControlWidgets, ReduceMotionStartsNoTimerAndIsReadAtEveryStart) {
  InstallerProgress progress;
  progress.setIndeterminate(true);
  root_->addSubview(progress.widget(), {160, 444, 480, 10});
  showAndWatch(progress.widget());
  progress.startAnimation();
  ASSERT_TRUE(progress.isAnimating());

  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  EXPECT_TRUE(InstallerProgress::reduceMotion());
  progress.startAnimation();  // also stops the timer that was running
  EXPECT_FALSE(progress.isAnimating());
  double position = progress.position();
  runFor(120ms);
  EXPECT_EQ(progress.position(), position);
  EXPECT_GT(redraws_, 0);
}

TEST_F(ControlWidgets, DestroyingARunningBarStopsItsTimer) {
  {
    InstallerProgress progress;
    progress.startAnimation();
    ASSERT_TRUE(progress.isAnimating());
  }
  runFor(100ms);  // a timer left behind would tick on a destroyed bar
}

TEST_F(ControlWidgets, ButtonRedrawsOnFocusChangesAndClicksRunTheAction) {
  AccentButton button("Install");
  GtkWidget* other = gtk_button_new_with_label("other");
  root_->addSubview(other, {10, 10, 80, 30});
  root_->addSubview(button.widget(), {240, 450, 320, 46});
  showAndWatch(button.widget());
  EXPECT_TRUE(gtk_widget_get_focusable(button.widget()));

  ASSERT_TRUE(gtk_widget_grab_focus(other));
  runFor(20ms);
  redraws_ = 0;
  EXPECT_FALSE(button.hasFocus());
  ASSERT_TRUE(gtk_widget_grab_focus(button.widget()));
  EXPECT_TRUE(button.hasFocus());
  EXPECT_TRUE(runUntil([&] { return redraws_ > 0; }));
  redraws_ = 0;
  ASSERT_TRUE(gtk_widget_grab_focus(other));
  EXPECT_FALSE(button.hasFocus());
  EXPECT_TRUE(runUntil([&] { return redraws_ > 0; }));

  int clicks = 0;
  button.performClick();  // no action yet
  button.setAction([&] { ++clicks; });
  button.performClick();
  EXPECT_EQ(clicks, 1);
  redraws_ = 0;
  button.setTitle("Retry");
  EXPECT_EQ(button.title(), "Retry");
  EXPECT_TRUE(runUntil([&] { return redraws_ > 0; }));
}

TEST_F(ControlWidgets, ButtonIsAGtkButtonThatClicksOncePerActivation) {
  AccentButton button("Install");
  root_->addSubview(button.widget(), {240, 450, 320, 46});
  showAndWatch(button.widget());
  ASSERT_TRUE(GTK_IS_BUTTON(button.widget()));
  int clicks = 0;
  button.setAction([&] { ++clicks; });
  g_signal_emit_by_name(button.widget(), "clicked");
  EXPECT_EQ(clicks, 1);
  // What Enter and Space do on the focused button: GTK's activation, one click after a short
  // pressed look.
  ASSERT_TRUE(gtk_widget_activate(button.widget()));
  ASSERT_TRUE(runUntil([&] { return clicks == 2; }));
  runFor(400ms);
  EXPECT_EQ(clicks, 2);
}

TEST_F(ControlWidgets, ProgressBarIsAProgressBarToAssistiveTechnology) {
  InstallerProgress progress;
  root_->addSubview(progress.widget(), {160, 444, 480, 10});
  showAndWatch(progress.widget());
  EXPECT_FALSE(gtk_widget_get_focusable(progress.widget()));
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(progress.widget())),
            GTK_ACCESSIBLE_ROLE_PROGRESS_BAR);
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(progress.widget(), root_->widget(), &bounds));
  EXPECT_EQ(bounds.size.width, 480);
  EXPECT_EQ(bounds.size.height, 10) << "the theme's sizes do not apply";
}

}  // namespace
}  // namespace kiv
