// The real window on a display, pressed with real input events (XTEST through xdotool): every
// path a user can take, checked on the screen, in the applications folder and at the telemetry
// server. These tests move the pointer, so they run alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/window_placement.h"
#include "tests/support/program_result.h"
#include "tests/ui/window_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class InstallerWindowOnDisplay : public testing::WindowFixture {
 protected:
  InstallerWindow& showWindow(double quitTimeout = 20) {
    InstallerWindow& window = makeWindow(quitTimeout);
    window.makeKeyAndOrderFront();
    GtkWidget* widget = GTK_WIDGET(window.view().window());
    EXPECT_TRUE(testing::runMainLoopUntil([&] {
      int x = 0, y = 0;
      return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) == 800 &&
             platform::screenOrigin(window.view().window(), x, y) && x == centred().first &&
             y == centred().second;
    })) << "the window is shown, centred on the screen";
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
    testing::ProgramResult result = testing::runProgram(arguments, environment);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }

  // Moves the real pointer onto the middle of the widget, once it is laid out where its frame
  // says, and clicks the first button.
  void click(GtkWidget* widget) {
    GtkWidget* window = GTK_WIDGET(window_->view().window());
    graphene_rect_t bounds;
    ASSERT_TRUE(testing::runMainLoopUntil([&] {
      int width = 0, height = 0;
      gtk_widget_get_size_request(widget, &width, &height);
      return gtk_widget_get_mapped(widget) && gtk_widget_compute_bounds(widget, window, &bounds) &&
             static_cast<int>(bounds.size.width) == width &&
             static_cast<int>(bounds.size.height) == height;
    })) << "the widget is shown and laid out";
    int x = 0, y = 0;
    ASSERT_TRUE(platform::screenOrigin(window_->view().window(), x, y));
    const int px = x + static_cast<int>(bounds.origin.x + bounds.size.width / 2);
    const int py = y + static_cast<int>(bounds.origin.y + bounds.size.height / 2);
    // From outside the window, so the widget sees the pointer arrive.
    xdotool({"mousemove", "--sync", "0", "0"});
    xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
    testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    xdotool({"click", "1"});
    testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  void clickPrimary() { click(window_->view().primary().widget()); }
  void clickSecondary() { click(window_->view().secondary()); }

  bool waitForHeading(const std::string& key) {
    return testing::runMainLoopUntil([&] { return shown().heading == L(key); });
  }

  // Ends with the product installed at the target and the opener asked to open it.
  void expectInstalledAndOpened(const fs::path& source = {}) {
    ASSERT_TRUE(waitForHeading("complete"));
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return terminated_ == 1; }))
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
    package = [this, first = std::make_shared<bool>(true)](const testing::RecordedRequest& r) {
      auto response = testing::HttpsTestServer::servingRanges(served_, r);
      if (std::exchange(*first, false)) response.stallAfter = served_.size() / 2;
      return response;
    };
  }
  bool partialHolds(uint64_t bytes) {
    return testing::runMainLoopUntil([&] {
      std::error_code ignored;
      return fs::file_size(partial(), ignored) == bytes;
    });
  }
};

TEST_F(InstallerWindowOnDisplay, FreshInstallOpensTheApplicationAndReportsEveryMilestone) {
  showWindow();
  clickPrimary();
  expectInstalledAndOpened();
  EXPECT_EQ(receivedEvents(4), sorted({"kiv_downloader_open", "kiv_download_completed",
                                       "kiv_install_started", "kiv_install_completed"}));
}

TEST_F(InstallerWindowOnDisplay, ReturnPressesInstall) {
  showWindow();
  xdotool({"key", "--clearmodifiers", "Return"});
  expectInstalledAndOpened();
}

TEST_F(InstallerWindowOnDisplay, UpdateReplacesAnOlderCopy) {
  installCopy("1.4.1", "300");
  showWindow();
  clickPrimary();
  expectInstalledAndOpened();
}

TEST_F(InstallerWindowOnDisplay, PauseThenResumeAsksForExactlyTheMissingBytes) {
  stallFirstResponseHalfWay();
  showWindow();
  clickPrimary();
  ASSERT_TRUE(partialHolds(served_.size() / 2));
  clickSecondary();
  ASSERT_TRUE(waitForHeading("incomplete"));
  EXPECT_EQ(shown().primary, L("resume"));
  EXPECT_EQ(shown().detail, InstallerFailure::fromKey("paused").message());
  clickPrimary();
  expectInstalledAndOpened();
  const auto requests = packageRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headerField("Range"), std::nullopt);
  EXPECT_EQ(requests[1].headerField("Range"), "bytes=" + std::to_string(served_.size() / 2) + "-");
  for (const std::string& event : receivedEvents(4)) EXPECT_NE(event, "kiv_download_failed");
}

TEST_F(InstallerWindowOnDisplay, DroppedConnectionFailsThenRetryInstalls) {
  package = [this, first = std::make_shared<bool>(true)](const testing::RecordedRequest& r) {
    auto response = testing::HttpsTestServer::servingRanges(served_, r);
    if (std::exchange(*first, false)) response.dropAfter = served_.size() / 3;
    return response;
  };
  showWindow();
  clickPrimary();
  ASSERT_TRUE(waitForHeading("incomplete"));
  EXPECT_EQ(shown().primary, L("retry"));
  EXPECT_EQ(shown().detail, InstallerFailure::fromKey("network").message());
  clickPrimary();
  expectInstalledAndOpened();
  EXPECT_EQ(receivedEvents(5),
            sorted({"kiv_downloader_open", "kiv_download_failed", "kiv_download_completed",
                    "kiv_install_started", "kiv_install_completed"}));
}

TEST_F(InstallerWindowOnDisplay, WrongDigestDiscardsTheFileAndTheNextPressStartsOver) {
  std::string tampered = served_;
  tampered[tampered.size() / 2] ^= 0x01;
  package = [this, tampered,
             first = std::make_shared<bool>(true)](const testing::RecordedRequest& r) {
    return testing::HttpsTestServer::servingRanges(
        std::exchange(*first, false) ? tampered : served_, r);
  };
  showWindow();
  clickPrimary();
  ASSERT_TRUE(waitForHeading("incomplete"));
  EXPECT_EQ(shown().detail, InstallerFailure::fromKey("invalidPackage").message());
  EXPECT_FALSE(fs::exists(cache() / (configuration_.sha256() + ".dmg")));
  EXPECT_FALSE(fs::exists(partial()));
  clickPrimary();
  expectInstalledAndOpened();
  const auto requests = packageRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headerField("Range"), std::nullopt) << "downloaded again from byte 0";
  const auto events = receivedEvents(7);
  EXPECT_EQ(std::count(events.begin(), events.end(), "kiv_install_failed"), 1);
}

TEST_F(InstallerWindowOnDisplay, RunningCopyQuitsOnRequestAndTheInstallationGoesOn) {
  installCopy("1.4.1", "300");
  testing::ChildProcess& copy = runInstalledCopy();
  showWindow();
  clickPrimary();
  ASSERT_TRUE(waitForHeading("running"));
  EXPECT_EQ(shown().detail, L("saveFirst"));
  EXPECT_EQ(shown().primary, L("quitContinue"));
  EXPECT_EQ(shown().secondary, L("cancel"));
  clickPrimary();
  expectInstalledAndOpened();
  EXPECT_TRUE(copy.waitForExit(std::chrono::seconds(5)));
  const auto events = receivedEvents(5);
  EXPECT_EQ(std::count(events.begin(), events.end(), "kiv_install_started"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "kiv_install_failed"), 0);
}

TEST_F(InstallerWindowOnDisplay, CopyIgnoringTheRequestAsksToQuitManuallyAndCancelReturns) {
  installCopy("1.4.1", "300");
  runInstalledCopy(/*ignoreQuitRequest=*/true);
  showWindow(/*quitTimeout=*/1);
  clickPrimary();
  ASSERT_TRUE(waitForHeading("running"));
  clickPrimary();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return shown().detail == L("quitManually"); }))
      << shown();
  EXPECT_EQ(shown().heading, L("running"));
  EXPECT_TRUE(window_->waitingForApplicationQuit());
  clickSecondary();
  ASSERT_TRUE(waitForHeading("welcome"));
  EXPECT_FALSE(window_->downloadedInstaller());
  EXPECT_EQ(platform::readFile(target() / "Contents/Info.plist").find("1.4.2"), std::string::npos)
      << "the running copy stays in place";
}

TEST_F(InstallerWindowOnDisplay, NewerInstalledCopyIsAFailure) {
  installCopy("1.4.2", "400");
  showWindow();
  clickPrimary();
  ASSERT_TRUE(waitForHeading("incomplete"));
  EXPECT_EQ(shown().detail, InstallerFailure::fromKey("newer").message());
  EXPECT_EQ(receivedEvents(4), sorted({"kiv_downloader_open", "kiv_download_completed",
                                       "kiv_install_started", "kiv_install_failed"}));
}

TEST_F(InstallerWindowOnDisplay, OpenFailureStaysOnCompleteAndOpenTriesAgain) {
  openFailures_ = 1;
  showWindow();
  clickPrimary();
  ASSERT_TRUE(waitForHeading("complete"));
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return shown().detail == InstallerFailure::fromKey("invalidPackage").message(); }));
  EXPECT_EQ(terminated_, 0);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_->view().window())));
  clickPrimary();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return terminated_ == 1; }));
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(InstallerWindowOnDisplay, CloseButtonDuringADownloadPausesAndTheWindowStays) {
  stallFirstResponseHalfWay();
  showWindow();
  clickPrimary();
  ASSERT_TRUE(partialHolds(served_.size() / 2));
  click(window_->view().closeButton());
  ASSERT_TRUE(waitForHeading("incomplete"));
  EXPECT_EQ(shown().primary, L("resume"));
  EXPECT_EQ(terminated_, 0);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_->view().window())));
  click(window_->view().closeButton());
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return terminated_ == 1; }))
      << "an idle window closes";
}

}  // namespace
}  // namespace kiv
