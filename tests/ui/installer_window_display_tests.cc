// The real window on a display, pressed with real input events (XTEST through xdotool): every
// path a user can take, checked on the screen, in the applications folder and at the telemetry
// server. These tests move the pointer, so they run alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "tests/ui/display_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

using InstallerWindowOnDisplay = testing::DisplayFixture;

// A fresh install with no older copy in place: one click on the primary button must install, open
// the product and deliver all four milestone events to the telemetry server, with no failure among
// them.
TEST_F(InstallerWindowOnDisplay, FreshInstallOpensTheApplicationAndReportsEveryMilestone) {
  showWindow();
  clickPrimary();
  expectInstalledAndOpened();
  EXPECT_EQ(receivedEvents(4), sorted({"kiv_downloader_open", "kiv_download_completed",
                                       "kiv_install_started", "kiv_install_completed"}));
}

TEST_F(InstallerWindowOnDisplay, ReturnPressesInstall) {
  showWindow();
  // --clearmodifiers has xdotool lift any modifier still held before it sends the key, so Return
  // arrives plain; the focus starts on the primary button, so Return presses Install.
  xdotool({"key", "--clearmodifiers", "Return"});
  expectInstalledAndOpened();
}

TEST_F(InstallerWindowOnDisplay, UpdateReplacesAnOlderCopy) {
  // installCopy puts version 1.4.1 in place first, so the click goes down the update path, which
  // must still end installed and opened.
  installCopy("1.4.1", "300");
  showWindow();
  clickPrimary();
  expectInstalledAndOpened();
}

TEST_F(InstallerWindowOnDisplay, PauseThenResumeAsksForExactlyTheMissingBytes) {
  // The first package response stalls after half its bytes, and partialHolds waits until the
  // partial file holds that many, so the pause lands at a known offset: with a 10000-byte package
  // the resumed request must ask for "bytes=5000-".
  stallFirstResponseHalfWay();
  showWindow();
  clickPrimary();
  ASSERT_TRUE(partialHolds(served_.size() / 2));
  clickSecondary();
  ASSERT_TRUE(waitForState(FlowState::paused));
  EXPECT_EQ(shown().primary, L("resume"));
  EXPECT_EQ(shown().detail, InstallerFailure::fromKey("paused").message());
  clickPrimary();
  expectInstalledAndOpened();
  const auto requests = packageRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headerField("Range"), std::nullopt);
  EXPECT_EQ(requests[1].headerField("Range"), "bytes=" + std::to_string(served_.size() / 2) + "-");
  // A pause is not a failed download, so no such event may reach the server.
  for (const std::string& event : receivedEvents(4)) EXPECT_NE(event, "kiv_download_failed");
}

// A connection dropped a third of the way is taken up again by itself, from the bytes held,
// and is no failure.
TEST_F(InstallerWindowOnDisplay, DroppedConnectionResumesByItselfAndInstalls) {
  package = [this, first = std::make_shared<bool>(true)](const testing::RecordedRequest& r) {
    // Each request gets the ranges it asks for; the flag is true only on the first call, and it is
    // a shared_ptr so each copy of the lambda sees the same flag, so only the first response is
    // cut: with a 9000-byte package it drops at 3000 and the second request asks for
    // "bytes=3000-".
    auto response = testing::HttpsTestServer::servingRanges(served_, r);
    if (std::exchange(*first, false)) response.dropAfter = served_.size() / 3;
    return response;
  };
  showWindow();
  clickPrimary();
  expectInstalledAndOpened();
  const auto requests = packageRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headerField("Range"), "bytes=" + std::to_string(served_.size() / 3) + "-");
  EXPECT_EQ(receivedEvents(4), sorted({"kiv_downloader_open", "kiv_download_completed",
                                       "kiv_install_started", "kiv_install_completed"}));
}

// Flipping the lowest bit of the middle byte keeps the size but changes the digest; the flag sends
// the tampered bytes on the first request only, so the retry gets the real package.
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
  ASSERT_TRUE(waitForState(FlowState::failed));
  EXPECT_EQ(shown().detail, InstallerFailure::fromKey("invalidPackage").message());
  // A wrong digest removes both the finished file named after the expected digest and the partial
  // file, so nothing is left to resume from.
  EXPECT_FALSE(fs::exists(cache() / (configuration_.sha256() + ".dmg")));
  EXPECT_FALSE(fs::exists(partial()));
  clickPrimary();
  expectInstalledAndOpened();
  const auto requests = packageRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headerField("Range"), std::nullopt) << "downloaded again from byte 0";
  // Seven events in all, and only one of them reports the failed install.
  const auto events = receivedEvents(7);
  EXPECT_EQ(std::count(events.begin(), events.end(), "kiv_install_failed"), 1);
}

// An older copy is running, so the first click stops on applicationRunning; the second click asks
// the copy to quit, and the copy must exit within five seconds.
TEST_F(InstallerWindowOnDisplay, RunningCopyQuitsOnRequestAndTheInstallationGoesOn) {
  installCopy("1.4.1", "300");
  testing::ChildProcess& copy = runInstalledCopy();
  showWindow();
  clickPrimary();
  ASSERT_TRUE(waitForState(FlowState::applicationRunning));
  EXPECT_EQ(shown().detail, L("saveFirst"));
  EXPECT_EQ(shown().primary, L("quitContinue"));
  EXPECT_EQ(shown().secondary, L("cancel"));
  clickPrimary();
  expectInstalledAndOpened();
  EXPECT_TRUE(copy.waitForExit(std::chrono::seconds(5)));
  const auto events = receivedEvents(5);
  // Two starts, one for each press of the primary button, and no failure among the five events.
  EXPECT_EQ(std::count(events.begin(), events.end(), "kiv_install_started"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "kiv_install_failed"), 0);
}

TEST_F(InstallerWindowOnDisplay, CopyIgnoringTheRequestAsksToQuitManuallyAndCancelReturns) {
  installCopy("1.4.1", "300");
  // The copy ignores the quit request, and a quit timeout of 1 lets the window stop waiting
  // quickly and ask the user to quit by hand while it keeps waiting.
  runInstalledCopy(/*ignoreQuitRequest=*/true);
  showWindow(/*quitTimeout=*/1);
  clickPrimary();
  ASSERT_TRUE(waitForState(FlowState::applicationRunning));
  clickPrimary();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return shown().detail == L("quitManually"); }))
      << shown();
  EXPECT_EQ(shown().heading, L("running"));
  EXPECT_TRUE(window_->waitingForApplicationQuit());
  // Cancel returns to welcome, drops the downloaded installer and leaves the old Info.plist
  // without the new version.
  clickSecondary();
  ASSERT_TRUE(waitForState(FlowState::welcome));
  EXPECT_FALSE(window_->downloadedInstaller());
  EXPECT_EQ(platform::readFile(target() / "Contents/Info.plist").find("1.4.2"), std::string::npos)
      << "the running copy stays in place";
}

TEST_F(InstallerWindowOnDisplay, OpenFailureStaysOnCompleteAndOpenTriesAgain) {
  // The first attempt to open the installed product fails; the window must stay on the installed
  // state with the message shown, and the next press opens it again, so two open attempts end in
  // one termination.
  openFailures_ = 1;
  showWindow();
  clickPrimary();
  ASSERT_TRUE(waitForState(FlowState::installed));
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return shown().detail == InstallerFailure::fromKey("invalidPackage").message(); }));
  EXPECT_EQ(terminated_, 0);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_->view().window())));
  clickPrimary();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return terminated_ == 1; }));
  EXPECT_EQ(opened_.size(), 2u);
}

// The close button pauses a running download instead of closing; once paused the window counts as
// idle and the second click closes it.
TEST_F(InstallerWindowOnDisplay, CloseButtonDuringADownloadPausesAndTheWindowStays) {
  stallFirstResponseHalfWay();
  showWindow();
  clickPrimary();
  ASSERT_TRUE(partialHolds(served_.size() / 2));
  click(window_->view().closeButton());
  ASSERT_TRUE(waitForState(FlowState::paused));
  EXPECT_EQ(shown().primary, L("resume"));
  EXPECT_EQ(terminated_, 0);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_->view().window())));
  click(window_->view().closeButton());
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return terminated_ == 1; }))
      << "an idle window closes";
}

}  // namespace
}  // namespace kiv
