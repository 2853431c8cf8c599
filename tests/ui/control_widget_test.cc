/*
 * Runs the real GTK widget forms of the controls inside a shown window. The fixture skips when no
 * display opens, builds a window around an 800 by 600 KivFlippedView root, and forces
 * gtk-enable-animations on, restoring the earlier value in TearDown. showAndWatch waits until the
 * watched widget is mapped and sized and then counts its redraws through a GtkWidgetPaintable. The
 * tests cover the root view's placement and growth, the progress bar's value property, sweep
 * timer, reduced motion, destruction while animating and accessible role, and the accent button's
 * redraws, title and clicks. Every wait goes through runUntil, which spins the default main
 * context until a deadline.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/gui.h"
#include "ui/controls/accent_button.h"
#include "ui/controls/flipped_view.h"
#include "ui/controls/installer_progress.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until done() holds or the time is up; answers done().
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Iterates without blocking. When nothing was dispatched it sleeps 1 ms rather than spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  // done() is checked once more, so a condition that becomes true right at the deadline still
  // counts.
  return done();
}

void runFor(std::chrono::milliseconds duration) {
  // A condition that never holds turns runUntil into a plain wait of the given length.
  runUntil([] { return false; }, duration);
}

// A shown window holding a root view; counts redraw requests of one watched widget. The
// controls are final GObject types: the tests talk to them through their properties, signals
// and functions, as the window does.
class ControlWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::openDisplay()) GTEST_SKIP() << "no display";
    window_ = GTK_WINDOW(gtk_window_new());
    root_ = KIV_FLIPPED_VIEW(kiv_flipped_view_new(800, 600));
    gtk_window_set_child(window_, GTK_WIDGET(root_));
    // Saves the current setting before forcing animations on. The reduced-motion test turns it off
    // to make InstallerProgress::reduceMotion() true.
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations_, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
  }
  void TearDown() override {
    if (paintable_) g_object_unref(paintable_);
    if (window_) {
      gtk_window_destroy(window_);
      // Restored only when the window exists, that is, when SetUp got past the skip and read the
      // setting.
      g_object_set(gtk_settings_get_default(), "gtk-enable-animations", animations_, nullptr);
    }
  }

  // Shows the window and waits until widget has its size; afterwards counts its redraws.
  void showAndWatch(GtkWidget* widget) {
    gtk_window_present(window_);
    ASSERT_TRUE(runUntil(
        [&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }));
    // The paintable emits invalidate-contents whenever the widget needs repainting. The fixture
    // owns it and releases it in TearDown.
    paintable_ = gtk_widget_paintable_new(widget);
    // The unary + turns the captureless lambda into the plain function pointer that G_CALLBACK
    // needs.
    g_signal_connect(
        paintable_, "invalidate-contents",
        G_CALLBACK(+[](GdkPaintable*, gpointer count) { ++*static_cast<int*>(count); }), &redraws_);
    runFor(50ms);
    // The first frames after showing are let through and then forgotten, so redraws_ counts only
    // redraws caused by the test.
    redraws_ = 0;
  }

  // Adds a control to the root view, which owns it from then on.
  GtkWidget* add(GtkWidget* control, const Rect& frame) {
    // A frame is x, y, width and height, measured from the root's top-left corner.
    FlippedView::addSubview(root_, control, frame);
    return control;
  }
  KivInstallerProgress* addBar() {
    // The 480 by 10 frame matches the sizes the drawing tests render.
    return KIV_INSTALLER_PROGRESS(add(kiv_installer_progress_new(), {160, 444, 480, 10}));
  }
  static double position(KivInstallerProgress* bar) {
    return kiv_installer_progress_get_position(bar);
  }

  KivFlippedView* root_ = nullptr;  // owned by the window
  GtkWindow* window_ = nullptr;
  GdkPaintable* paintable_ = nullptr;
  int redraws_ = 0;
  gboolean animations_ = TRUE;
};

TEST_F(ControlWidgets, RootViewPlacesSubviewsByTheirTopLeftCornerAndGrowsForWhatTheyNeed) {
  GtkWidget* button = add(kiv_accent_button_new("Install"), {240, 450, 320, 46});
  GtkWidget* below = add(gtk_label_new("below"), {300, 530, 200, 32});
  showAndWatch(button);
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(button, GTK_WIDGET(root_), &bounds));
  // Bounds relative to the root must equal the frame exactly.
  EXPECT_EQ(bounds.origin.x, 240);
  EXPECT_EQ(bounds.origin.y, 450);
  EXPECT_EQ(bounds.size.width, 320);
  EXPECT_EQ(bounds.size.height, 46);
  FlippedView::setFrame(root_, button, {240, 470, 320, 46});
  ASSERT_TRUE(runUntil([&] {
    return gtk_widget_compute_bounds(button, GTK_WIDGET(root_), &bounds) && bounds.origin.y == 470;
  }));
  // A frame too small for its control grows downward around its centre across and pushes what
  // lies under it, and the view grows by as much.
  FlippedView::setFrame(root_, button, {240, 470, 320, 20});
  // The frame asks for 20 pixels of height, but the button needs 46. It keeps its top at 470 and
  // grows by 26.
  ASSERT_TRUE(runUntil([&] {
    return gtk_widget_compute_bounds(button, GTK_WIDGET(root_), &bounds) &&
           bounds.size.height == 46 && bounds.origin.y == 470;
  }));
  graphene_rect_t pushed;
  // That growth of 26 pushes the label from 530 to 556.
  EXPECT_TRUE(runUntil([&] {
    return gtk_widget_compute_bounds(below, GTK_WIDGET(root_), &pushed) &&
           pushed.origin.y == 530 + 26;
  })) << pushed.origin.y;
  // The root grows by the same 26, from 600 to 626.
  EXPECT_TRUE(runUntil([&] { return gtk_widget_get_height(GTK_WIDGET(root_)) == 626; }))
      << gtk_widget_get_height(GTK_WIDGET(root_));
  gtk_widget_set_visible(button, FALSE);  // hidden: no room taken
  EXPECT_TRUE(runUntil([&] {
    return gtk_widget_compute_bounds(below, GTK_WIDGET(root_), &pushed) && pushed.origin.y == 530;
  }));
}

TEST_F(ControlWidgets, SettingTheValueRedrawsTheBarAndNotifies) {
  KivInstallerProgress* bar = addBar();
  showAndWatch(GTK_WIDGET(bar));
  double notified = -1;
  g_signal_connect(bar, "notify::value", G_CALLBACK(+[](GObject* bar, GParamSpec*, gpointer out) {
                     g_object_get(bar, "value", static_cast<double*>(out), nullptr);
                   }),
                   &notified);
  g_object_set(bar, "value", 50.0, nullptr);
  EXPECT_EQ(kiv_installer_progress_get_value(bar), 50);
  // The notify handler runs inside g_object_set, so the value is already there without running the
  // main loop.
  EXPECT_EQ(notified, 50);
  EXPECT_TRUE(runUntil([&] { return redraws_ > 0; }));
}

TEST_F(ControlWidgets, SweepTimerAdvancesByTheBarWidthUntilStopped) {
  KivInstallerProgress* bar = addBar();
  kiv_installer_progress_set_indeterminate(bar, TRUE);
  showAndWatch(GTK_WIDGET(bar));

  // A single tick moves the position to 6, the same step as nextPosition at width 480.
  kiv_installer_progress_tick(bar);
  EXPECT_EQ(position(bar), 6);
  kiv_installer_progress_start_animation(bar);
  gboolean animating = FALSE;
  g_object_get(bar, "animating", &animating, nullptr);
  EXPECT_TRUE(animating);
  // Reaching 18 takes at least two more steps from the timer itself.
  ASSERT_TRUE(runUntil([&] { return position(bar) >= 18; }));
  EXPECT_GT(redraws_, 0);
  kiv_installer_progress_stop_animation(bar);
  EXPECT_FALSE(kiv_installer_progress_get_animating(bar));
  double stoppedAt = position(bar);
  // 120 ms without movement shows the timer is really gone after stopping.
  runFor(120ms);
  EXPECT_EQ(position(bar), stoppedAt);
  // Waiting for a position past stoppedAt shows the sweep resumes from there rather than from 0.
  kiv_installer_progress_start_animation(bar);  // continues from where it stopped
  ASSERT_TRUE(runUntil([&] { return position(bar) > stoppedAt; }));
}

TEST_F(ControlWidgets, ReduceMotionStartsNoTimerAndIsReadAtEveryStart) {
  KivInstallerProgress* bar = addBar();
  kiv_installer_progress_set_indeterminate(bar, TRUE);
  showAndWatch(GTK_WIDGET(bar));
  kiv_installer_progress_start_animation(bar);
  ASSERT_TRUE(kiv_installer_progress_get_animating(bar));

  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  EXPECT_TRUE(InstallerProgress::reduceMotion());
  // Reduced motion is read again at each start, so starting now stops the running timer and starts
  // none. The bar still redraws to its static look.
  kiv_installer_progress_start_animation(bar);  // also stops the timer that was running
  EXPECT_FALSE(kiv_installer_progress_get_animating(bar));
  double stoppedAt = position(bar);
  runFor(120ms);
  EXPECT_EQ(position(bar), stoppedAt);
  EXPECT_GT(redraws_, 0);
}

TEST_F(ControlWidgets, DestroyingARunningBarStopsItsTimer) {
  // The bar is never put into the window. ref_sink takes ownership of its floating reference, so
  // the unref below destroys it while its timer is running.
  GtkWidget* bar = g_object_ref_sink(kiv_installer_progress_new());
  kiv_installer_progress_start_animation(KIV_INSTALLER_PROGRESS(bar));
  ASSERT_TRUE(kiv_installer_progress_get_animating(KIV_INSTALLER_PROGRESS(bar)));
  g_object_unref(bar);
  runFor(100ms);  // a timer left behind would tick on a destroyed bar
}

TEST_F(ControlWidgets, ButtonRedrawsOnFocusChangesAndTitleChanges) {
  GtkWidget* other = add(gtk_button_new_with_label("other"), {10, 10, 80, 30});
  GtkWidget* button = add(kiv_accent_button_new("Install"), {240, 450, 320, 46});
  showAndWatch(button);
  EXPECT_TRUE(gtk_widget_get_focusable(button));

  // Focus first goes to the other button, so the later grab is a real change of focus, and 20 ms
  // lets that settle before counting.
  ASSERT_TRUE(gtk_widget_grab_focus(other));
  runFor(20ms);
  redraws_ = 0;
  ASSERT_TRUE(gtk_widget_grab_focus(button));
  EXPECT_TRUE(runUntil([&] { return redraws_ > 0; }));
  redraws_ = 0;
  ASSERT_TRUE(gtk_widget_grab_focus(other));
  EXPECT_TRUE(runUntil([&] { return redraws_ > 0; }));

  std::string notified;
  g_signal_connect(
      button, "notify::title", G_CALLBACK(+[](GObject* button, GParamSpec*, gpointer out) {
        *static_cast<std::string*>(out) = kiv_accent_button_get_title(KIV_ACCENT_BUTTON(button));
      }),
      &notified);
  redraws_ = 0;
  // The title notify fires during the set, so notified holds "Retry" immediately afterwards.
  g_object_set(button, "title", "Retry", nullptr);
  EXPECT_EQ(notified, "Retry");
  EXPECT_STREQ(kiv_accent_button_get_title(KIV_ACCENT_BUTTON(button)), "Retry");
  EXPECT_TRUE(runUntil([&] { return redraws_ > 0; }));
}

TEST_F(ControlWidgets, ButtonIsAGtkButtonThatClicksOncePerActivation) {
  GtkWidget* button = add(kiv_accent_button_new("Install"), {240, 450, 320, 46});
  showAndWatch(button);
  ASSERT_TRUE(GTK_IS_BUTTON(button));
  int clicks = 0;
  g_signal_connect(button, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer count) { ++*static_cast<int*>(count); }),
                   &clicks);
  // A direct emission counts one click, synchronously.
  g_signal_emit_by_name(button, "clicked");
  EXPECT_EQ(clicks, 1);
  // What Enter and Space do on the focused button: GTK's activation, one click after a short
  // pressed look.
  ASSERT_TRUE(gtk_widget_activate(button));
  // The activation's click arrives later, through the main loop.
  ASSERT_TRUE(runUntil([&] { return clicks == 2; }));
  // A further 400 ms shows no second click follows.
  runFor(400ms);
  EXPECT_EQ(clicks, 2);
}

TEST_F(ControlWidgets, ProgressBarIsAProgressBarToAssistiveTechnology) {
  KivInstallerProgress* bar = addBar();
  showAndWatch(GTK_WIDGET(bar));
  // The bar must not take keyboard focus.
  EXPECT_FALSE(gtk_widget_get_focusable(GTK_WIDGET(bar)));
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(bar)),
            GTK_ACCESSIBLE_ROLE_PROGRESS_BAR);
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(bar), GTK_WIDGET(root_), &bounds));
  // The bar must be exactly 480 by 10, the size of its frame.
  EXPECT_EQ(bounds.size.width, 480);
  EXPECT_EQ(bounds.size.height, 10) << "the theme's sizes do not apply";
}

}  // namespace
}  // namespace kiv
