/*
 * Runs the installer flow: the welcome screen, then the download, the check of the package and the
 * install on the job pool, then a wait for a running copy of the product to quit, and finally the
 * complete screen and the product's start. Each button press arrives from the view through
 * Actions, reads state_, moves it with setState and starts a job on jobs_. The job's completion
 * comes back on the main queue and draws the next screen through view_. downloadedInstaller_ keeps
 * the package between the download and the install or a quit retry. paused_ marks the user's own
 * pause, and openPending_ with openTimer_ controls the automatic start after installing.
 */
#include "ui/installer_window.h"
#include "checks/package_verification.h"

#include <cmath>
#include <utility>

#include "config/installer_failure.h"
#include "download/download_failures.h"
#include "install/native_installer.h"
#include "locale/localized.h"
#include "locale/size_text.h"
#include "platform/check.h"
#include "platform/tasks/queue.h"

namespace kiv {

namespace {

namespace fs = std::filesystem;
using WindowLayout::Screen;
using InstallResult = std::variant<NativeInstaller::Installation, std::exception_ptr>;
using QuitResult = std::variant<bool, std::exception_ptr>;  // true: the product quit

// Rethrows the error to sort it by type: only a PausedDownload counts as the user's pause.
bool isPause(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PausedDownload&) {
    return true;
  } catch (...) {  // any other error is a failure
    return false;
  }
}

// "12.3 MB of 61.5 MB — About 2 min left", the time once the speed is known.
std::string downloadedText(const DownloadProgress& progress) {
  const std::string received = formattedSize(static_cast<uint64_t>(progress.received));
  const std::string total = formattedSize(static_cast<uint64_t>(progress.total));
  // Until the downloader knows the speed, timeLeft is empty, so the text gives only the two sizes.
  if (!progress.timeLeft) return L("sizeOfTotal", {received, total});
  return L("sizeOfTotalTimeLeft", {received, total, timeLeftText(*progress.timeLeft)});
}

// Only an InstallerFailure with the applicationRunning reason qualifies; such an error leads to
// the running screen instead of the Failure screen.
bool isApplicationRunning(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const InstallerFailure& failure) {
    return failure.reason() == InstallerFailureReason::applicationRunning;
  } catch (...) {  // any other error is not a running application
    return false;
  }
}

}  // namespace

// When the services give no resource bundle, the view takes its icons from the main bundle.
InstallerWindow::InstallerWindow(InstallConfiguration configuration, fs::path cache,
                                 Services services)
    : configuration_(std::move(configuration)),
      services_(std::move(services)),
      view_(configuration_.productName() + " Installer",
            services_.resources ? *services_.resources : platform::Bundle::main()),
      telemetry_(configuration_, services_.telemetryDirectory, services_.telemetrySession),
      downloader_(configuration_, std::move(cache), services_.downloadSession,
                  services_.downloadRetries) {
  telemetry_.record("kiv_downloader_open");
  view_.setAnnouncementInterval(services_.progressAnnouncementMilliseconds);
  // The lambdas capture this; the destructor clears them, so no control can call into a window
  // that is being destroyed.
  view_.setActions({.primary = [this] { primaryPressed(); },
                    .secondary = [this] { secondaryPressed(); },
                    .close = [this] { closePressed(); },
                    .shouldClose = [this] { return windowShouldClose(); },
                    .willClose = [this] { windowWillClose(); }});
  // The first screen is drawn here, so the window already has content when makeKeyAndOrderFront
  // shows it.
  welcome();
}

InstallerWindow::~InstallerWindow() {
  // The teardown, in order: no pending opening, no control calls in any more; no background job
  // runs or answers any more; then the members end in any order (each shuts down its own work).
  openTimer_.cancel();
  view_.setActions({});
  jobs_.reset();
}

// Without a screenReaderListening service, the window is presented as for no screen reader.
void InstallerWindow::makeKeyAndOrderFront() {
  // A short call on the session bus, once the window shows.
  view_.present(services_.screenReaderListening && services_.screenReaderListening());
}

// Every state change passes through checkedTransition, which decides whether the move from state_
// to next is allowed.
void InstallerWindow::setState(FlowState next) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  state_ = checkedTransition(state_, next);
}

// The checks run in order: installed starts the product; applicationRunning with a kept package
// tries the quit again; a busy flow ignores the press; any other state starts a fresh download.
void InstallerWindow::primaryPressed() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  if (state_ == FlowState::installed) {
    openApplication();
    return;
  }
  if (state_ == FlowState::applicationRunning && downloadedInstaller_) {
    requestQuitAndContinue(*downloadedInstaller_, services_.installParent);
    return;
  }
  if (busy()) return;
  fs::path target;
  // The target is resolved before any state change, so a bad install location is only reported on
  // the current screen.
  try {
    target = InstallPaths::target(services_.installParent, configuration_.productName());
  } catch (const std::exception& error) {
    view_.setDetail(userVisibleText(error));
    view_.focusScreen();  // announced like a new screen
    return;
  }
  // A new attempt starts unpaused; the 0.0 fraction selects the determinate bar.
  setState(FlowState::downloading);
  paused_ = false;
  working(L("downloading"), L("connecting"), 0.0);
  // A copy the installation would refuse (a newer build) is refused before any byte is fetched.
  // Its Info.plist is read on the pool: the main thread never parses a file it does not own.
  jobs_->run<std::exception_ptr>(
      [target, configuration = configuration_]() -> std::exception_ptr {
        // Returns null when the installed copy is acceptable; checkInstalledCopy throws when it
        // refuses the copy.
        NativeInstaller::checkInstalledCopy(target, configuration);
        return nullptr;
      },
      [this](std::exception_ptr refusal) { installedCopyChecked(refusal); });
}

// A Pause press during the check has already set paused_. In that case the transfer never starts,
// and a made-up PausedDownload shows the paused heading with a Resume button.
void InstallerWindow::installedCopyChecked(const std::exception_ptr& refusal) {
  if (refusal) {  // the refusal is the Failure screen's error
    telemetry_.record("kiv_install_failed");
    fail(refusal);
  } else if (paused_) {  // paused before the transfer began: it ends as a paused one would
    fail(std::make_exception_ptr(PausedDownload(L("paused"), InstallerFailureReason::general)),
         FlowState::paused);
  } else {
    // Both callbacks capture this; the destructor's jobs_ reset does not cover the downloader,
    // which stops its own work.
    downloader_.start([this](const DownloadProgress& progress) { downloadProgressed(progress); },
                      [this](DownloadResult result) { downloadCompleted(std::move(result)); });
  }
}

// A network wait switches only between downloading and waitingForNetwork; any other state keeps
// its own value and only the detail changes.
void InstallerWindow::downloadProgressed(const DownloadProgress& progress) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  if (progress.waitingForNetwork) {
    if (state_ == FlowState::downloading) setState(FlowState::waitingForNetwork);
    view_.setDetail(L("waitingForNetwork"));
    return;
  }
  if (state_ == FlowState::waitingForNetwork) setState(FlowState::downloading);
  // The bar takes percent: 30 MB received of 120 MB gives 30 * 100 / 120 = 25.
  view_.setProgressValue(static_cast<double>(progress.received) * 100 /
                         static_cast<double>(progress.total));
  view_.setDetail(downloadedText(progress));
}

void InstallerWindow::downloadCompleted(DownloadResult result) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  // The package is kept before installing, so a running product can still be quit later and this
  // file installed without fetching it again.
  if (const fs::path* package = std::get_if<fs::path>(&result)) {
    telemetry_.record("kiv_download_completed");
    downloadedInstaller_ = *package;
    installDownloaded(*package, services_.installParent);
    return;
  }
  const std::exception_ptr& error = std::get<std::exception_ptr>(result);
  // The user's own pause records no failure event; isPause chooses the paused state or the failed
  // state for the screen.
  if (!paused_) telemetry_.record("kiv_download_failed");
  fail(error, isPause(error) ? FlowState::paused : FlowState::failed);
}

// Called after a download and again after a successful quit. A nullopt fraction gives the
// indeterminate sweep.
void InstallerWindow::installDownloaded(const fs::path& dmg, const fs::path& parent) {
  setState(FlowState::installing);
  telemetry_.record("kiv_install_started");
  working(L("installing"), L("checking"), std::nullopt);
  // The job reads only values fixed at construction; the downloader's discard touches files.
  jobs_->run<InstallResult>(
      [this, dmg, parent]() -> InstallResult {
        try {
          // A package that fails the check is discarded, so the next retry downloads it again.
          verifyDownload(configuration_, dmg);
        } catch (...) {  // an expected failure becomes the job's result
          downloader_.discard();
          return std::current_exception();
        }
        try {
          // Only a successful install discards the package. A failed install, such as one blocked
          // by the running product, keeps it for the quit-and-continue path.
          NativeInstaller::Installation installed =
              NativeInstaller::install(dmg, parent, configuration_, services_.applicationIsRunning);
          downloader_.discard();
          return installed;
        } catch (...) {  // an expected failure becomes the job's result
          return std::current_exception();
        }
      },
      [this, dmg](InstallResult result) { installFinished(dmg, result); });
}

void InstallerWindow::installFinished(const fs::path& dmg, const InstallResult& result) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  // installed_ is set before openWhenHeard, because openApplication does nothing without it.
  if (const auto* installation = std::get_if<NativeInstaller::Installation>(&result)) {
    downloadedInstaller_.reset();
    telemetry_.record("kiv_install_completed");
    setState(FlowState::installed);
    installed_ = installation->bundle;
    // Installed, but the image is still attached or a copy stayed: the next run finishes that.
    showComplete(!installation->unfinished.empty());
    openWhenHeard();
    return;
  }
  const std::exception_ptr& error = std::get<std::exception_ptr>(result);
  if (isApplicationRunning(error)) {
    // nullopt makes the running screen show its default saveFirst detail.
    waitForApplicationQuit(dmg, std::nullopt);
    return;
  }
  telemetry_.record("kiv_install_failed");
  fail(error);
}

void InstallerWindow::requestQuitAndContinue(const fs::path& dmg, const fs::path& parent) {
  setState(FlowState::quitting);
  working(L("quitting"), L("saveFirst"), std::nullopt);
  // quitTimeout bounds the wait; a false result or an exception leads to the running screen with
  // the quitManually detail.
  jobs_->run<QuitResult>(
      [this]() -> QuitResult {
        return NativeInstaller::requestGracefulTermination(
            configuration_.appId(), services_.quitTimeout, 0.2, services_.applicationIsRunning,
            services_.terminateApplication);
      },
      [this, dmg, parent](QuitResult result) {
        if (const bool* quit = std::get_if<bool>(&result); quit && *quit)
          installDownloaded(dmg, parent);
        else
          waitForApplicationQuit(dmg, L("quitManually"));
      });
}

// Dropping the package means the next primary press downloads again rather than reusing a file
// from a failed attempt.
void InstallerWindow::fail(const std::exception_ptr& error, FlowState next) {
  setState(next);
  downloadedInstaller_.reset();
  showFailure(error);
}

void InstallerWindow::waitForApplicationQuit(const fs::path& dmg,
                                             const std::optional<std::string>& message) {
  setState(FlowState::applicationRunning);
  // The package is kept, so the primary button can try the quit again and install it.
  downloadedInstaller_ = dmg;
  showApplicationRunning(message);
}

void InstallerWindow::pauseDownload() {
  // paused_ is set before the downloader pauses, so the completion that follows is read as a
  // pause: no failure event, and a Resume title.
  paused_ = true;
  downloader_.pause();
}

void InstallerWindow::secondaryPressed() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  // Pause is disabled at once, so repeated presses make no further pause requests while the
  // downloader winds down.
  if (downloading()) {
    view_.enableSecondary(false);
    pauseDownload();
    return;
  }
  if (state_ == FlowState::applicationRunning) {
    // Cancel on the running screen returns to welcome and drops the package.
    setState(FlowState::welcome);
    downloadedInstaller_.reset();
    welcome();
    return;
  }
  if (state_ == FlowState::installed) close();
}

void InstallerWindow::closePressed() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  // A busy flow never closes here: a download is paused instead, and other busy work ignores the
  // press.
  if (!busy()) {
    close();
    return;
  }
  if (downloading()) pauseDownload();
}

bool InstallerWindow::windowShouldClose() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  if (downloading()) pauseDownload();
  // busy() is read after the pause request, and the window may close only when that answer is
  // false.
  return !busy();
}

void InstallerWindow::close() {
  view_.close();
}

void InstallerWindow::windowWillClose() {
  // The terminate service is optional; without it, closing the window only closes the window.
  if (services_.terminate) services_.terminate();
}

// openPending_ marks the automatic start, so a later manual open cancels it. With no screen reader
// service the product starts at once. A reader that is not listening, or a failed query, also
// starts it at once. A listening reader gets completeAnnouncementMilliseconds to speak the
// complete screen first.
void InstallerWindow::openWhenHeard() {
  openPending_ = true;
  if (!services_.screenReaderListening) {
    openApplication();
    return;
  }
  using Listening = std::variant<bool, std::exception_ptr>;
  jobs_->run<Listening>(
      [listening = services_.screenReaderListening]() -> Listening { return listening(); },
      [this](Listening listening) {
        if (!openPending_) return;  // opened by hand meanwhile
        const bool* heard = std::get_if<bool>(&listening);
        if (!heard || !*heard) {
          openApplication();
          return;
        }
        openTimer_.start(std::chrono::milliseconds(services_.completeAnnouncementMilliseconds),
                         [this] { openApplication(); });
      });
}

// Clearing the pending flag and the timer means a manual press and the timer never both start the
// product.
void InstallerWindow::openApplication() {
  openPending_ = false;
  openTimer_.cancel();
  if (!installed_) return;
  if (!services_.findDesktopEntry) {
    startApplication(*installed_);
    return;
  }
  // The entry, or none; a failure to read it is a value too: the direct start then tells.
  using Entry = std::variant<std::optional<platform::DesktopApplication>, std::exception_ptr>;
  jobs_->run<Entry>(
      [find = services_.findDesktopEntry, bundle = *installed_,
       identifier = configuration_.appId()]() -> Entry { return find(bundle, identifier); },
      [this, bundle = *installed_](Entry found) {
        auto* entry = std::get_if<std::optional<platform::DesktopApplication>>(&found);
        // A desktop entry is preferred; when its launch throws, or no entry is found, the bundle
        // is started directly.
        if (entry && *entry) {
          try {
            (*entry)->launch();
            applicationOpened(nullptr);
            return;
          } catch (const std::exception&) {  // the desktop could not start it: start it directly
          }
        }
        startApplication(bundle);
      });
}

void InstallerWindow::startApplication(const fs::path& bundle) {
  // The start runs on the pool; its exception becomes the result that applicationOpened reports.
  jobs_->run<std::exception_ptr>(
      [open = services_.openApplication, bundle]() -> std::exception_ptr {
        try {
          open(bundle);
          return nullptr;
        } catch (...) {  // an expected failure becomes the job's result
          return std::current_exception();
        }
      },
      [this](std::exception_ptr error) { applicationOpened(error); });
}

void InstallerWindow::applicationOpened(const std::exception_ptr& error) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  // A successful start closes the window; a failure leaves the complete screen up with the error
  // as its detail.
  if (!error) {
    close();
    return;
  }
  view_.setDetail(userVisibleText(error));
  view_.focusScreen();  // announced like a new screen
}

void InstallerWindow::welcome() {
  // The Install title is set only here, because drawWelcome also serves the failure, running and
  // complete screens, which set their own titles.
  view_.setPrimaryTitle(L("install"));
  drawWelcome();
  view_.focusScreen();
}

// Draws the shared base screen: the welcome heading and version, the primary button alone, and a
// stopped, hidden bar.
void InstallerWindow::drawWelcome() {
  view_.setHeading(L("welcome"));
  view_.setDetail(configuration_.productName() + " \u00b7 " + configuration_.productVersion());
  view_.showPrimary(true);
  view_.showSecondary(false);
  view_.stopProgressAnimation();
  view_.showProgress(false);
  view_.place(Screen::welcome);
  view_.redrawArtwork();
}

void InstallerWindow::working(const std::string& title, const std::string& message,
                              std::optional<double> fraction) {
  view_.setHeading(title);
  view_.setDetail(message);
  view_.showPrimary(false);
  view_.setSecondaryTitle(L("pause"));
  // Pause appears only while downloading; the installing and quitting screens show no secondary
  // button.
  view_.showSecondary(downloading());
  view_.enableSecondary(true);
  view_.showProgress(true);
  // A fraction only selects the determinate bar; download progress moves it from 0.
  if (fraction)
    view_.setProgressDeterminate(0);
  else
    view_.setProgressIndeterminate();
  view_.place(Screen::working);
  view_.redrawArtwork();
  view_.focusScreen();
}

void InstallerWindow::showFailure(const std::exception_ptr& error) {
  drawWelcome();
  // The user's own pause is no failure and is headed as what it is.
  view_.setHeading(isPause(error) ? L("downloadPaused") : L("incomplete"));
  view_.setDetail(userVisibleText(error));
  view_.setPrimaryTitle(paused_ ? L("resume") : L("retry"));
  view_.showSecondary(false);
  view_.enableSecondary(true);
  view_.place(Screen::failure);
  view_.focusScreen();
}

void InstallerWindow::showApplicationRunning(const std::optional<std::string>& message) {
  drawWelcome();
  view_.setHeading(L("running"));
  view_.setDetail(message ? *message : L("saveFirst"));
  view_.setPrimaryTitle(L("quitContinue"));
  view_.setSecondaryTitle(L("cancel"));
  view_.showSecondary(true);
  view_.enableSecondary(true);
  view_.place(Screen::applicationRunning);
  view_.focusScreen();
}

void InstallerWindow::showComplete(bool cleanUpLeft) {
  drawWelcome();
  view_.setHeading(L("complete"));
  // cleanUpLeft means an image is still attached or a copy remained, and the detail says so.
  view_.setDetail(cleanUpLeft ? L("readyCleanUpLater") : L("ready"));
  view_.setPrimaryTitle(L("open"));
  view_.setSecondaryTitle(L("close"));
  view_.showSecondary(true);
  view_.place(Screen::complete);
  view_.focusScreen();
}

}  // namespace kiv
