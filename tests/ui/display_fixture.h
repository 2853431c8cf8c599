#pragma once
// The installer window shown on the display and driven with real input events (XTEST through
// xdotool): the pointer, the keyboard. Tests using it move the pointer, so they run alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/desktop/window_placement.h"
#include "platform/files/files.h"
#include "tests/support/program_result.h"
#include "tests/ui/window_fixture.h"

namespace kiv::testing {

namespace fs = std::filesystem;

class DisplayFixture : public WindowFixture {
 protected:
  InstallerWindow& showWindow(double quitTimeout = 20) {
    InstallerWindow& window = makeWindow(quitTimeout);
    window.makeKeyAndOrderFront();
    GtkWidget* widget = GTK_WIDGET(window.view().window());
    EXPECT_TRUE(runMainLoopUntil([&] {
      int x = 0, y = 0;
      return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) == 800 &&
             platform::screenOrigin(window.view().window(), x, y) && x == centred().first &&
             y == centred().second;
    })) << "the window is shown, centred on the screen";
    EXPECT_TRUE(runMainLoopUntil([&] { return gtk_root_get_focus(GTK_ROOT(widget)) != nullptr; }))
        << "the focus comes to the first button";
    return window;
  }

  // Where a centred 800 × 600 window starts on the test display's first monitor.
  std::pair<int, int> centred() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(gdk_display_get_monitors(display), 0));
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    g_object_unref(monitor);
    return {area.x + (area.width - 800) / 2, area.y + (area.height - 600) / 2};
  }

  static void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    std::map<std::string, std::string> environment;
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
      if (const char* value = std::getenv(name)) environment[name] = value;
    ProgramResult result = runProgram(arguments, environment);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }

  // Moves the real pointer onto the middle of the widget, once it is laid out where its frame
  // says, and clicks the first button.
  void click(GtkWidget* widget) {
    GtkWidget* window = GTK_WIDGET(window_->view().window());
    graphene_rect_t bounds;
    const Rect frame = FlippedView::frame(window_->view().root(), widget);
    ASSERT_TRUE(runMainLoopUntil([&] {
      graphene_rect_t inRoot;
      return gtk_widget_get_mapped(widget) && gtk_widget_compute_bounds(widget, window, &bounds) &&
             gtk_widget_compute_bounds(widget, GTK_WIDGET(window_->view().root()), &inRoot) &&
             inRoot.origin.y == frame.y && inRoot.size.height == frame.height;
    })) << "the widget is shown and laid out";
    int x = 0, y = 0;
    ASSERT_TRUE(platform::screenOrigin(window_->view().window(), x, y));
    const int px = x + static_cast<int>(bounds.origin.x + bounds.size.width / 2);
    const int py = y + static_cast<int>(bounds.origin.y + bounds.size.height / 2);
    // From outside the window, so the widget sees the pointer arrive.
    xdotool({"mousemove", "--sync", "0", "0"});
    xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    xdotool({"click", "1"});
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  void clickPrimary() { click(GTK_WIDGET(window_->view().primary())); }
  void clickSecondary() { click(window_->view().secondary()); }

  // Presses keys on the real keyboard (xdotool's names: "Tab", "shift+Tab", "space", "Return").
  static void key(const std::string& keys) { xdotool({"key", "--clearmodifiers", keys}); }

  // The window's focus widget, once it is the given one (or the deadline has passed).
  GtkWidget* focusOnceItIs(GtkWidget* expected) {
    GtkRoot* root = GTK_ROOT(window_->view().window());
    runMainLoopUntil([&] { return gtk_root_get_focus(root) == expected; }, std::chrono::seconds(5));
    return gtk_root_get_focus(root);
  }

  bool waitForState(FlowState state) {
    return runMainLoopUntil([&] { return window_->state() == state; });
  }

  // Ends with the product installed at the target and the opener asked to open it.
  void expectInstalledAndOpened(const fs::path& source = {}) {
    ASSERT_TRUE(waitForState(FlowState::installed));
    ASSERT_TRUE(runMainLoopUntil([&] { return terminated_ == 1; }))
        << "the window closes once the application has been opened";
    EXPECT_EQ(opened_, std::vector<fs::path>{target()});
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_->view().window())));
    EXPECT_EQ(platform::readFile(target() / "Contents/Info.plist"),
              platform::readFile((source.empty() ? dir_ / "volume/Kiv Office.app" : source) /
                                 "Contents/Info.plist"));
    EXPECT_FALSE(fs::exists(cache() / (configuration_.sha256() + ".dmg")));
  }

  // Serves the package, stalling the first response half-way until released.
  void stallFirstResponseHalfWay() {
    package = [this, first = std::make_shared<bool>(true)](const RecordedRequest& r) {
      auto response = HttpsTestServer::servingRanges(served_, r);
      if (std::exchange(*first, false)) response.stallAfter = served_.size() / 2;
      return response;
    };
  }
  bool partialHolds(uint64_t bytes) {
    return runMainLoopUntil([&] {
      std::error_code ignored;
      return fs::file_size(partial(), ignored) == bytes;
    });
  }
};

}  // namespace kiv::testing
