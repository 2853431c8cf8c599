// The window used with the keyboard alone, through real key events (XTEST): the focus starts on
// the primary button, Tab walks primary -> secondary -> "×", Enter and Space press the focused
// button, Return presses the primary button only when no other button has the focus, Escape is
// the close command, and a held key acts once.
#include <gtest/gtest.h>

#include "tests/ui/display_fixture.h"

namespace kiv {
namespace {

using Keyboard = testing::DisplayFixture;

TEST_F(Keyboard, InstallsWithTabSpaceAndEnterOnly) {
  stallFirstResponseHalfWay();
  showWindow();
  const InstallerView& view = window_->view();
  GtkWidget* primary = GTK_WIDGET(view.primary());
  ASSERT_EQ(focusOnceItIs(primary), primary) << "the focus starts on Install";
  key("Tab");
  EXPECT_EQ(focusOnceItIs(view.closeButton()), view.closeButton()) << "past the hidden secondary";
  key("Tab");
  ASSERT_EQ(focusOnceItIs(primary), primary) << "and round again";

  key("space");
  ASSERT_TRUE(waitForState(FlowState::downloading));
  ASSERT_TRUE(partialHolds(served_.size() / 2));
  EXPECT_EQ(focusOnceItIs(view.secondary()), view.secondary()) << "Install is gone: Pause";
  key("Return");
  ASSERT_TRUE(waitForState(FlowState::paused));
  EXPECT_TRUE(window_->paused());
  EXPECT_EQ(focusOnceItIs(primary), primary);
  EXPECT_EQ(view.primaryTitle(), L("resume"));
  key("Return");
  expectInstalledAndOpened();
}

TEST_F(Keyboard, ReturnOnAFocusedCancelCancelsAndLeavesTheRunningCopyAlone) {
  installCopy("1.4.1", "300");
  testing::ChildProcess& copy = runInstalledCopy();
  showWindow();
  key("Return");
  ASSERT_TRUE(waitForState(FlowState::applicationRunning));
  const InstallerView& view = window_->view();
  ASSERT_EQ(focusOnceItIs(GTK_WIDGET(view.primary())), GTK_WIDGET(view.primary()));
  key("Tab");
  ASSERT_EQ(focusOnceItIs(view.secondary()), view.secondary()) << "Cancel has the focus";
  key("Return");
  ASSERT_TRUE(waitForState(FlowState::welcome));
  EXPECT_FALSE(window_->downloadedInstaller());
  EXPECT_FALSE(copy.hasExited()) << "the running copy was not asked to quit";
  EXPECT_EQ(terminated_, 0);
  EXPECT_EQ(focusOnceItIs(GTK_WIDGET(view.primary())), GTK_WIDGET(view.primary()));
}

TEST_F(Keyboard, TabOrderIsPrimarySecondaryCloseInBothDirectionsAndBothWritingDirections) {
  installCopy("1.4.1", "300");
  runInstalledCopy();
  showWindow();
  key("Return");
  ASSERT_TRUE(waitForState(FlowState::applicationRunning));
  const InstallerView& view = window_->view();
  GtkWidget* order[] = {GTK_WIDGET(view.primary()), view.secondary(), view.closeButton()};
  for (GtkTextDirection direction : {GTK_TEXT_DIR_LTR, GTK_TEXT_DIR_RTL}) {
    SCOPED_TRACE(direction == GTK_TEXT_DIR_RTL ? "right to left" : "left to right");
    gtk_widget_set_direction(GTK_WIDGET(view.root()), direction);
    ASSERT_EQ(focusOnceItIs(order[0]), order[0]);
    for (int step = 1; step <= 3; ++step) {
      key("Tab");
      EXPECT_EQ(focusOnceItIs(order[step % 3]), order[step % 3]) << "Tab " << step;
    }
    for (int step = 2; step >= 0; --step) {
      key("shift+Tab");
      EXPECT_EQ(focusOnceItIs(order[step]), order[step]) << "Shift+Tab to " << step;
    }
  }
}

TEST_F(Keyboard, EscapePausesADownloadAndClosesWhenIdle) {
  stallFirstResponseHalfWay();
  showWindow();
  key("Return");
  ASSERT_TRUE(partialHolds(served_.size() / 2));
  key("Escape");
  ASSERT_TRUE(waitForState(FlowState::paused));
  EXPECT_TRUE(window_->paused());
  EXPECT_EQ(terminated_, 0);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_->view().window())));
  key("Escape");
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return terminated_ == 1; })) << "idle: it closes";
}

TEST_F(Keyboard, AHeldReturnPressesOnlyOnce) {
  stallFirstResponseHalfWay();
  showWindow();
  // What auto-repeat sends: presses without releases. The first presses Install and moves the
  // focus to Pause; the repeats must not press Pause.
  xdotool({"keydown", "Return"});
  ASSERT_TRUE(waitForState(FlowState::downloading));
  ASSERT_EQ(focusOnceItIs(window_->view().secondary()), window_->view().secondary());
  xdotool({"keydown", "Return"});
  xdotool({"keydown", "Return"});
  xdotool({"keyup", "Return"});
  ASSERT_TRUE(partialHolds(served_.size() / 2));
  EXPECT_EQ(window_->state(), FlowState::downloading);
  EXPECT_FALSE(window_->paused());
  key("Return");
  EXPECT_TRUE(waitForState(FlowState::paused)) << "a new press pauses";
  EXPECT_TRUE(window_->paused());
}

}  // namespace
}  // namespace kiv
