// The flow's transition table: each (state, event) row is reached with the real download (through
// a relay that can take the network away), the real installation and real running copies, then
// the event is applied by calling the window's own handler, as its buttons and the platform
// would, or by the relay.
#include <gtest/gtest.h>

#include "install/desktop_entry.h"
#include "locale/size_text.h"
#include "platform/files/disk_space.h"
#include "platform/files/files.h"
#include "tests/support/small_file_system.h"
#include "tests/ui/window_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Shown;

using State = FlowState;
enum class Event { primary, secondary, close, quitRequest, networkLost, networkBack };

const char* name(Event event) {
  static const char* names[] = {"primary",     "secondary",   "close",
                                "quitRequest", "networkLost", "networkBack"};
  return names[static_cast<int>(event)];
}

bool isBusy(State state) {
  return state == State::downloading || state == State::waitingForNetwork ||
         state == State::installing || state == State::quitting;
}

class InstallerFlow : public testing::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    relay_ = std::make_unique<testing::TcpRelay>(server_->port());
    // A lost network is tried again five times a second, so that its return is seen at once.
    retries_.firstDelay = std::chrono::milliseconds(200);
    retries_.maximumDelay = std::chrono::milliseconds(200);
  }

  State stateOf() const { return window_->state(); }

  // The screen each state shows, without the detail line and the titles of hidden buttons.
  // pausedByButton: the secondary button asked for the pause and disabled itself.
  static Shown screenOf(State state, bool paused, bool pausedByButton = false) {
    switch (state) {
      case State::welcome:
        return {L("welcome"), "", L("install"), true, "", false, false, false};
      case State::downloading:
      case State::waitingForNetwork:
        return {L("downloading"), "", "", false, L("pause"), true, !pausedByButton, true};
      case State::installing:
        return {L("installing"), "", "", false, "", false, false, true};
      case State::failed:
        return {L("incomplete"), "",   paused ? L("resume") : L("retry"), true, "", false,
                false,           false};
      case State::paused:
        return {L("downloadPaused"), "", L("resume"), true, "", false, false, false};
      case State::applicationRunning:
        return {L("running"), "", L("quitContinue"), true, L("cancel"), true, true, false};
      case State::quitting:
        return {L("quitting"), "", "", false, "", false, false, true};
      case State::installed:
        return {L("complete"), "", L("open"), true, L("close"), true, true, false};
    }
    return {};
  }

  Shown screen() const {
    Shown s = shown();
    s.detail.clear();
    if (!s.primaryShown) s.primary.clear();
    if (!s.secondaryShown) {
      s.secondary.clear();
      s.secondaryEnabled = false;
    }
    return s;
  }

  void reach(State state) {
    switch (state) {
      case State::welcome:
        makeWindow();
        return;
      case State::downloading: {
        package = [this](const testing::RecordedRequest& request) {
          auto response = testing::HttpsTestServer::servingRanges(served_, request);
          response.stallAfter = served_.size() / 2;
          return response;
        };
        makeWindow().primaryPressed();
        ASSERT_TRUE(testing::runMainLoopUntil([&] {
          std::error_code ignored;
          return fs::file_size(partial(), ignored) == served_.size() / 2;
        }));
        return;
      }
      case State::waitingForNetwork:
        relay_->goDown();
        makeWindow().primaryPressed();
        ASSERT_TRUE(testing::runMainLoopUntil([&] { return stateOf() == state; }));
        return;
      case State::paused:
        reach(State::downloading);
        window_->secondaryPressed();
        ASSERT_TRUE(settle());
        return;
      case State::installing:
        // A complete package in the cache: the download completes at once, the install starts.
        fs::copy_file(image(), cache() / (configuration_.sha256() + ".dmg"));
        makeWindow().primaryPressed();
        ASSERT_TRUE(testing::runMainLoopUntil([&] { return stateOf() == State::installing; }));
        return;
      case State::failed:
        package = [](const testing::RecordedRequest&) {
          return testing::ScriptedResponse{.status = 404};
        };
        makeWindow().primaryPressed();
        ASSERT_TRUE(settle());
        return;
      case State::applicationRunning:
      case State::quitting:
        installCopy("1.4.1", "300");
        runInstalledCopy(/*ignoreQuitRequest=*/state == State::quitting);
        makeWindow(/*quitTimeout=*/1).primaryPressed();
        ASSERT_TRUE(settle());
        if (state == State::quitting) window_->primaryPressed();
        return;
      case State::installed:
        openFailures_ = 1;
        makeWindow().primaryPressed();
        ASSERT_TRUE(settle());
        ASSERT_TRUE(testing::runMainLoopUntil([&] { return !opened_.empty(); }));
        ASSERT_TRUE(testing::runMainLoopUntil([&] {
          return shown().detail == InstallerFailure::fromKey("invalidPackage").message();
        }));
        return;
    }
  }

  bool apply(Event event) {
    switch (event) {
      case Event::primary:
        window_->primaryPressed();
        break;
      case Event::secondary:
        window_->secondaryPressed();
        break;
      case Event::close:
        window_->closePressed();
        break;
      case Event::quitRequest:
        return window_->windowShouldClose();
      case Event::networkLost:
        relay_->goDown();
        break;
      case Event::networkBack:
        relay_->resume();
        break;
    }
    return true;
  }
};

struct Row {
  State from;
  Event event;
  State to;                      // right after the handler returns
  bool paused;                   // a pause was asked for
  bool closed;                   // the window closed and asked the application to end
  std::optional<State> settled;  // where the flow ends once the pending work has answered
};

class TransitionTable : public InstallerFlow, public ::testing::WithParamInterface<Row> {};

void PrintTo(const Row& row, std::ostream* out) {
  *out << name(row.from) << " + " << name(row.event) << " -> " << name(row.to);
}

TEST_P(TransitionTable, LeadsToItsStateScreenAndTelemetry) {
  const Row& row = GetParam();
  reach(row.from);
  ASSERT_EQ(stateOf(), row.from);
  const size_t opensBefore = opened_.size();
  const bool answer = apply(row.event);

  EXPECT_EQ(stateOf(), row.to);
  // The design's flags, derived from the state.
  EXPECT_EQ(window_->busy(), isBusy(row.to));
  EXPECT_EQ(window_->downloading(),
            row.to == State::downloading || row.to == State::waitingForNetwork);
  EXPECT_EQ(window_->waitingForApplicationQuit(), row.to == State::applicationRunning);
  EXPECT_EQ(window_->installed().has_value(), row.to == State::installed);
  EXPECT_EQ(window_->paused(), row.paused);
  EXPECT_EQ(screen(), screenOf(row.to, row.paused, row.paused && row.event == Event::secondary));
  EXPECT_EQ(terminated_, row.closed ? 1 : 0);
  if (row.event == Event::quitRequest) {
    EXPECT_EQ(answer, !window_->busy()) << "a quit is refused exactly while busy";
  }
  if (row.closed) {
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_->view().window())));
  }
  if (row.settled) {
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return stateOf() == *row.settled; },
                                          std::chrono::seconds(30)));
    EXPECT_EQ(screen(), screenOf(*row.settled, row.paused));
    if (row.paused) {
      EXPECT_EQ(shown().detail, InstallerFailure::fromKey("paused").message());
      // A pause is no failure: the telemetry server never hears of one.
      for (const std::string& event : receivedEvents(1)) EXPECT_NE(event, "kiv_download_failed");
    }
    if (row.from == State::applicationRunning) {
      // The copy quit: the installation ran again from the start.
      const auto events = receivedEvents(5);
      EXPECT_EQ(std::count(events.begin(), events.end(), "kiv_install_started"), 2);
      EXPECT_EQ(std::count(events.begin(), events.end(), "kiv_install_failed"), 0);
    }
    if (row.from == State::quitting) {
      EXPECT_EQ(shown().detail, L("quitManually"));
    }
  }
  if (row.from == State::installed && row.event == Event::primary) {
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return opened_.size() == opensBefore + 1; }))
        << "Open tries again";
  }
}

using S = State;
using E = Event;
const Row kRows[] = {
    {S::welcome, E::primary, S::downloading, false, false, S::installed},
    {S::welcome, E::secondary, S::welcome, false, false},
    {S::welcome, E::close, S::welcome, false, true},
    {S::welcome, E::quitRequest, S::welcome, false, false},
    {S::downloading, E::primary, S::downloading, false, false},
    {S::downloading, E::secondary, S::downloading, true, false, S::paused},
    {S::downloading, E::close, S::downloading, true, false, S::paused},
    {S::downloading, E::quitRequest, S::downloading, true, false, S::paused},
    {S::downloading, E::networkLost, S::downloading, false, false, S::waitingForNetwork},
    {S::waitingForNetwork, E::primary, S::waitingForNetwork, false, false},
    {S::waitingForNetwork, E::secondary, S::waitingForNetwork, true, false, S::paused},
    {S::waitingForNetwork, E::close, S::waitingForNetwork, true, false, S::paused},
    {S::waitingForNetwork, E::quitRequest, S::waitingForNetwork, true, false, S::paused},
    {S::waitingForNetwork, E::networkBack, S::waitingForNetwork, false, false, S::installed},
    {S::installing, E::primary, S::installing, false, false, S::installed},
    {S::installing, E::secondary, S::installing, false, false},
    {S::installing, E::close, S::installing, false, false},
    {S::installing, E::quitRequest, S::installing, false, false},
    {S::failed, E::primary, S::downloading, false, false},
    {S::failed, E::secondary, S::failed, false, false},
    {S::failed, E::close, S::failed, false, true},
    {S::failed, E::quitRequest, S::failed, false, false},
    {S::paused, E::primary, S::downloading, false, false},
    {S::paused, E::secondary, S::paused, true, false},
    {S::paused, E::close, S::paused, true, true},
    {S::paused, E::quitRequest, S::paused, true, false},
    {S::applicationRunning, E::primary, S::quitting, false, false, S::installed},
    {S::applicationRunning, E::secondary, S::welcome, false, false},
    {S::applicationRunning, E::close, S::applicationRunning, false, true},
    {S::applicationRunning, E::quitRequest, S::applicationRunning, false, false},
    {S::quitting, E::primary, S::quitting, false, false, S::applicationRunning},
    {S::quitting, E::secondary, S::quitting, false, false},
    {S::quitting, E::close, S::quitting, false, false},
    {S::quitting, E::quitRequest, S::quitting, false, false},
    {S::installed, E::primary, S::installed, false, false},
    {S::installed, E::secondary, S::installed, false, true},
    {S::installed, E::close, S::installed, false, true},
    {S::installed, E::quitRequest, S::installed, false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, TransitionTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(name(info.param.from)) + "_" + name(info.param.event);
                         });

// The bar and the detail follow the bytes: the bar's value, and the sizes held and in all (the
// time left joins them once the speed is known, which the download's own tests show).
TEST_F(InstallerFlow, ProgressShowsSizesOnBarAndDetail) {
  const size_t half = served_.size() / 2;
  package = [this, half](const testing::RecordedRequest& request) {
    auto response = testing::HttpsTestServer::servingRanges(served_, request);
    response.stallAfter = half;
    return response;
  };
  makeWindow().primaryPressed();
  EXPECT_EQ(shown().detail, L("connecting"));
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return kiv_installer_progress_get_value(window_->view().progress()) >= 49.9; }));
  EXPECT_DOUBLE_EQ(kiv_installer_progress_get_value(window_->view().progress()),
                   100.0 * half / served_.size());
  EXPECT_FALSE(kiv_installer_progress_get_indeterminate(window_->view().progress()));
  const std::string sizes[] = {formattedSize(half), formattedSize(served_.size())};
  const std::string detail = shown().detail;
  bool matches = detail == L("sizeOfTotal", {sizes[0], sizes[1]});
  for (int seconds = 1; seconds <= 600 && !matches; ++seconds)
    matches = detail == L("sizeOfTotalTimeLeft",
                          {sizes[0], sizes[1], timeLeftText(std::chrono::seconds(seconds))});
  EXPECT_TRUE(matches) << detail;
}

// When the network goes away the window says it waits for it; after giveUpAfter without a byte
// the Failure screen tells of the interruption, and the failure is reported.
TEST_F(InstallerFlow, WaitingForTheNetworkThenGivingUp) {
  retries_.giveUpAfter = std::chrono::seconds(2);
  relay_->goDown();
  makeWindow().primaryPressed();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return stateOf() == State::waitingForNetwork; }));
  EXPECT_EQ(shown().detail, L("waitingForNetwork"));
  EXPECT_EQ(screen(), screenOf(State::waitingForNetwork, false));
  ASSERT_TRUE(settle());
  EXPECT_EQ(stateOf(), State::failed);
  EXPECT_EQ(shown().detail, L("network"));
  EXPECT_EQ(screen(), screenOf(State::failed, false));
  EXPECT_GT(window_->downloader().attempts(), 2);
  const auto events = receivedEvents(2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "kiv_download_failed"), 1);
}

TEST_F(InstallerFlow, UnusableInstallLocationOnlyChangesTheDetail) {
  fs::remove_all(parent());
  makeWindow();
  const Shown before = shown();
  window_->primaryPressed();
  Shown expected = before;
  expected.detail = InstallerFailure::fromKey("diskPermission").message();
  EXPECT_EQ(shown(), expected);
  EXPECT_FALSE(window_->busy());
  EXPECT_TRUE(packageRequests().empty());
}

TEST_F(InstallerFlow, NewerInstalledCopyIsRefusedBeforeAnyByteIsFetched) {
  installCopy("1.4.2", "400");
  makeWindow();
  for (const char* press : {"Install", "Retry"}) {
    SCOPED_TRACE(press);
    window_->primaryPressed();
    // The installed copy's Info.plist is read off the main thread: the press returns first.
    EXPECT_EQ(stateOf(), State::downloading);
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return stateOf() == State::failed; }));
    EXPECT_EQ(screen(), screenOf(State::failed, /*paused=*/false));
    EXPECT_EQ(shown().detail, InstallerFailure::fromKey("newer").message());
  }
  // The telemetry of both presses has arrived; no request for the package has.
  EXPECT_EQ(receivedEvents(3),
            sorted({"kiv_downloader_open", "kiv_install_failed", "kiv_install_failed"}));
  EXPECT_TRUE(packageRequests().empty());
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(platform::readFile(target() / "Contents/Info.plist").find("1.4.2") != std::string::npos,
            true)
      << "the newer copy stays";
}

TEST_F(InstallerFlow, PauseWhileTheInstalledCopyIsCheckedEndsAsAPausedDownload) {
  makeWindow().primaryPressed();
  window_->secondaryPressed();  // before the check's answer reaches the main loop
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return stateOf() == State::paused; }));
  EXPECT_EQ(shown().detail, InstallerFailure::fromKey("paused").message());
  EXPECT_EQ(screen(), screenOf(State::paused, true));
  EXPECT_EQ(receivedEvents(1), sorted({"kiv_downloader_open"}));
  EXPECT_TRUE(packageRequests().empty());
}

// A cache without room for the package: the Failure screen says at once how much is needed and
// how much is free, and nothing is requested.
TEST_F(InstallerFlow, FullDiskIsRefusedAtOnceWithBothSizes) {
  testing::SmallFileSystem disk(cache(), 16 << 10);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  testing::writeText(cache() / "ballast", std::string(12 << 10, 'b'));
  const uint64_t free = platform::fileSystemSpace(cache()).available;
  ASSERT_LT(free, served_.size());
  makeWindow().primaryPressed();
  ASSERT_TRUE(settle());
  EXPECT_EQ(stateOf(), State::failed);
  EXPECT_EQ(shown().detail, L("diskSpace", {formattedSize(served_.size()), formattedSize(free)}));
  EXPECT_TRUE(packageRequests().empty());
}

// The product is opened through the desktop entry its installation wrote, as the desktop opens
// it: started by GIO, which names the entry to the program, and never started directly.
TEST_F(InstallerFlow, OpensTheProductThroughTheDesktopEntryTheInstallationWrote) {
  findDesktopEntry = desktopEntryFor;
  makeWindow().primaryPressed();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return terminated_ == 1; }));
  EXPECT_TRUE(opened_.empty()) << "started directly";

  const fs::path program = target() / "Contents/MacOS/kiv-office";
  const std::string launchedBy =
      std::string("GIO_LAUNCHED_DESKTOP_FILE=") + DesktopEntry::location("ze.rerazirer").c_str();
  std::vector<pid_t> launched;
  EXPECT_TRUE(testing::runMainLoopUntil([&] {
    launched.clear();
    for (pid_t pid : runningApplications("ze.rerazirer")) {
      const std::string proc = "/proc/" + std::to_string(pid);
      std::error_code error;
      if (fs::read_symlink(proc + "/exe", error) != program) continue;
      std::string environment;
      try {
        environment = platform::readFile(proc + "/environ");
      } catch (const std::system_error&) {  // ended meanwhile
        continue;
      }
      const std::string nul(1, '\0');
      if ((nul + environment).find(nul + launchedBy + nul) != std::string::npos)
        launched.push_back(pid);
    }
    return !launched.empty();
  })) << "no copy of the product started through its entry";
  for (pid_t pid : launched) ::kill(pid, SIGTERM);
}

// When the desktop cannot start the entry (here: its working folder is missing), the window
// starts the bundle directly.
TEST_F(InstallerFlow, FallsBackToTheDirectStartWhenTheEntryCannotBeLaunched) {
  testing::writeText(dir_ / "unlaunchable.desktop",
                     "[Desktop Entry]\nType=Application\nName=Kiv Office\nExec=/bin/true\n"
                     "Path=" +
                         (dir_ / "missing").string() + "\n");
  findDesktopEntry = [&](const fs::path&, const std::string&) {
    return platform::DesktopApplication::load(dir_ / "unlaunchable.desktop");
  };
  makeWindow().primaryPressed();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return terminated_ == 1; }));
  EXPECT_EQ(opened_, std::vector<fs::path>{target()});
}

}  // namespace
}  // namespace kiv
