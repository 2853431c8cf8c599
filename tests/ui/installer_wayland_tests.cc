// The installer window on a Wayland compositor with no X server in reach (Weston's headless
// backend, tests/ui/with-weston.sh), driven by a real accessibility client
// (tests/ui/atspi_probe.py on a private accessibility bus). Wayland gives a client no way to
// press another's buttons (there is no XTEST), so the probe presses them through their AT-SPI
// actions, as a screen reader or a switch device does; and the compositor, not the installer,
// places the window.
#include <gdk/wayland/gdkwayland.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/text/json.h"
#include "tests/support/child_process.h"
#include "tests/ui/display_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using platform::Json;

class InstallerWindowOnWayland : public testing::DisplayFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "runs under tests/ui/with-weston.sh";
    DisplayFixture::SetUp();
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
  }

  // Shows the window and waits until the compositor has mapped it at the card's size. Where it
  // appears is the compositor's choice: the installer cannot learn or set its position.
  void present() {
    InstallerWindow& window = makeWindow();
    window.makeKeyAndOrderFront();
    GtkWidget* widget = GTK_WIDGET(window.view().window());
    ASSERT_TRUE(testing::runMainLoopUntil([&] {
      return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) == 800 &&
             gtk_widget_get_height(widget) == 600;
    })) << "the window is shown at its size";
    int x = 0, y = 0;
    EXPECT_FALSE(platform::screenOrigin(window.view().window(), x, y));
  }

  // Runs the probe to its end, serving the main loop meanwhile (the window answers its calls).
  Json probe(const std::vector<std::string>& arguments) {
    const fs::path output = dir_ / ("probe-" + std::to_string(++probes_) + ".json");
    std::vector<std::string> all = {std::string(KIV_SOURCE_DIR) + "/tests/ui/atspi_probe.py",
                                    std::to_string(::getpid()), output.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    testing::ChildProcess child("/usr/bin/python3", all);
    EXPECT_TRUE(
        testing::runMainLoopUntil([&] { return child.hasExited(); }, std::chrono::seconds(60)));
    EXPECT_EQ(child.exitStatus(), 0) << "probe " << arguments.front();
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().empty() ? Json() : Json::parse(text.str());
  }

  int probes_ = 0;
};

TEST_F(InstallerWindowOnWayland, InstallPressedThroughItsActionInstallsAndOpensTheProduct) {
  present();
  EXPECT_EQ(probe({"press", L("install")}), true);
  expectInstalledAndOpened();
  EXPECT_EQ(receivedEvents(4), sorted({"kiv_downloader_open", "kiv_download_completed",
                                       "kiv_install_started", "kiv_install_completed"}));
}

}  // namespace
}  // namespace kiv
