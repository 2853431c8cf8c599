#include "ui/installer_window.h"
#include "checks/package_verification.h"

#include <cassert>
#include <cmath>
#include <utility>

#include "config/installer_failure.h"
#include "install/native_installer.h"
#include "locale/localized.h"
#include "platform/guarded_call.h"
#include "platform/tasks/queue.h"

namespace kiv {

namespace {

namespace fs = std::filesystem;
using WindowLayout::Screen;
using InstallResult = std::variant<fs::path, std::exception_ptr>;
using QuitResult = std::variant<bool, std::exception_ptr>;  // true: the product quit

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

InstallerWindow::InstallerWindow(InstallConfiguration configuration, fs::path cache,
                                 Services services)
    : configuration_(std::move(configuration)),
      services_(std::move(services)),
      view_(configuration_.productName() + " Installer",
            services_.resources ? *services_.resources : platform::Bundle::main()),
      telemetry_(configuration_, services_.telemetryDirectory, services_.telemetrySession),
      downloader_(configuration_, std::move(cache), services_.downloadSession) {
  telemetry_.record("kiv_downloader_open");
  view_.setAnnouncementInterval(services_.progressAnnouncementMilliseconds);
  view_.setActions({.primary = [this] { primaryPressed(); },
                    .secondary = [this] { secondaryPressed(); },
                    .close = [this] { closePressed(); },
                    .shouldClose = [this] { return windowShouldClose(); },
                    .willClose = [this] { windowWillClose(); }});
  welcome();
}

InstallerWindow::~InstallerWindow() {
  if (openTimer_ != 0) g_source_remove(openTimer_);
  view_.setActions({});
}

void InstallerWindow::makeKeyAndOrderFront() {
  // A short call on the session bus, once the window shows.
  view_.present(services_.screenReaderListening && services_.screenReaderListening());
}

void InstallerWindow::setState(FlowState next) {
  assert(platform::mainQueue().isCurrent());
  state_ = checkedTransition(state_, next);
}

void InstallerWindow::primaryPressed() {
  assert(platform::mainQueue().isCurrent());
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
  try {
    target = InstallPaths::target(services_.installParent, configuration_.productName());
  } catch (const std::exception& error) {
    view_.setDetail(userVisibleText(error));
    view_.focusScreen();  // announced like a new screen
    return;
  }
  // A copy the installation would refuse (a newer build) is refused before any byte is fetched.
  try {
    NativeInstaller::checkInstalledCopy(target, configuration_);
  } catch (...) {  // the refusal is the Failure screen's error
    telemetry_.record("kiv_install_failed");
    fail(std::current_exception());
    return;
  }
  setState(FlowState::downloading);
  paused_ = false;
  working(L("downloading"), L("connecting"), 0.0);
  downloader_.start([this](double fraction) { downloadProgressed(fraction); },
                    [this](DownloadResult result) { downloadCompleted(std::move(result)); });
}

void InstallerWindow::downloadProgressed(double fraction) {
  assert(platform::mainQueue().isCurrent());
  view_.setProgressValue(fraction * 100);
  const auto percent = static_cast<long long>(std::trunc(fraction * 100));
  view_.setDetail(L("downloaded", {std::to_string(percent)}));
}

void InstallerWindow::downloadCompleted(DownloadResult result) {
  assert(platform::mainQueue().isCurrent());
  if (const fs::path* package = std::get_if<fs::path>(&result)) {
    telemetry_.record("kiv_download_completed");
    downloadedInstaller_ = *package;
    installDownloaded(*package, services_.installParent);
    return;
  }
  if (!paused_) telemetry_.record("kiv_download_failed");
  fail(std::get<std::exception_ptr>(result));
}

void InstallerWindow::installDownloaded(const fs::path& dmg, const fs::path& parent) {
  setState(FlowState::installing);
  telemetry_.record("kiv_install_started");
  working(L("installing"), L("checking"), std::nullopt);
  // The job reads only values fixed at construction; the downloader's discard touches files.
  jobs_.run<InstallResult>(
      [this, dmg, parent]() -> InstallResult {
        try {
          verifyDownload(configuration_, dmg);
        } catch (...) {  // an expected failure becomes the job's result
          downloader_.discard();
          return std::current_exception();
        }
        try {
          fs::path installed =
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
  assert(platform::mainQueue().isCurrent());
  if (const fs::path* application = std::get_if<fs::path>(&result)) {
    downloadedInstaller_.reset();
    telemetry_.record("kiv_install_completed");
    setState(FlowState::installed);
    installed_ = *application;
    showComplete();
    openWhenHeard();
    return;
  }
  const std::exception_ptr& error = std::get<std::exception_ptr>(result);
  if (isApplicationRunning(error)) {
    waitForApplicationQuit(dmg, std::nullopt);
    return;
  }
  telemetry_.record("kiv_install_failed");
  fail(error);
}

void InstallerWindow::requestQuitAndContinue(const fs::path& dmg, const fs::path& parent) {
  setState(FlowState::quitting);
  working(L("quitting"), L("saveFirst"), std::nullopt);
  jobs_.run<QuitResult>(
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

void InstallerWindow::fail(const std::exception_ptr& error) {
  setState(FlowState::failed);
  downloadedInstaller_.reset();
  showFailure(error);
}

void InstallerWindow::waitForApplicationQuit(const fs::path& dmg,
                                             const std::optional<std::string>& message) {
  setState(FlowState::applicationRunning);
  downloadedInstaller_ = dmg;
  showApplicationRunning(message);
}

void InstallerWindow::secondaryPressed() {
  assert(platform::mainQueue().isCurrent());
  if (state_ == FlowState::downloading) {
    paused_ = true;
    view_.enableSecondary(false);
    downloader_.pause();
    return;
  }
  if (state_ == FlowState::applicationRunning) {
    setState(FlowState::welcome);
    downloadedInstaller_.reset();
    welcome();
    return;
  }
  if (state_ == FlowState::installed) close();
}

void InstallerWindow::closePressed() {
  assert(platform::mainQueue().isCurrent());
  if (!busy()) {
    close();
    return;
  }
  if (state_ == FlowState::downloading) {
    paused_ = true;
    downloader_.pause();
  }
}

bool InstallerWindow::windowShouldClose() {
  assert(platform::mainQueue().isCurrent());
  if (state_ == FlowState::downloading) {
    paused_ = true;
    downloader_.pause();
  }
  return !busy();
}

void InstallerWindow::close() {
  view_.close();
}

void InstallerWindow::windowWillClose() {
  if (services_.terminate) services_.terminate();
}

void InstallerWindow::openWhenHeard() {
  openPending_ = true;
  if (!services_.screenReaderListening) {
    openApplication();
    return;
  }
  using Listening = std::variant<bool, std::exception_ptr>;
  jobs_.run<Listening>(
      [listening = services_.screenReaderListening]() -> Listening { return listening(); },
      [this](Listening listening) {
        if (!openPending_) return;  // opened by hand meanwhile
        const bool* heard = std::get_if<bool>(&listening);
        if (!heard || !*heard) {
          openApplication();
          return;
        }
        openTimer_ = g_timeout_add(
            services_.completeAnnouncementMilliseconds,
            +[](gpointer self) noexcept -> gboolean {
              auto* window = static_cast<InstallerWindow*>(self);
              window->openTimer_ = 0;
              platform::guardedCall([&] { window->openApplication(); });
              return G_SOURCE_REMOVE;
            },
            this);
      });
}

void InstallerWindow::openApplication() {
  openPending_ = false;
  if (openTimer_ != 0) g_source_remove(std::exchange(openTimer_, 0));
  if (!installed_) return;
  if (!services_.findDesktopEntry) {
    startApplication(*installed_);
    return;
  }
  // The entry, or none; a failure to read it is a value too: the direct start then tells.
  using Entry = std::variant<std::optional<platform::DesktopApplication>, std::exception_ptr>;
  jobs_.run<Entry>(
      [find = services_.findDesktopEntry, bundle = *installed_,
       identifier = configuration_.appId()]() -> Entry { return find(bundle, identifier); },
      [this, bundle = *installed_](Entry found) {
        auto* entry = std::get_if<std::optional<platform::DesktopApplication>>(&found);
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
  jobs_.run<std::exception_ptr>(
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
  assert(platform::mainQueue().isCurrent());
  if (!error) {
    close();
    return;
  }
  view_.setDetail(userVisibleText(error));
  view_.focusScreen();  // announced like a new screen
}

void InstallerWindow::welcome() {
  view_.setPrimaryTitle(L("install"));
  drawWelcome();
  view_.focusScreen();
}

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
  view_.setHeading(L("incomplete"));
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

void InstallerWindow::showComplete() {
  drawWelcome();
  view_.setHeading(L("complete"));
  view_.setDetail(L("ready"));
  view_.setPrimaryTitle(L("open"));
  view_.setSecondaryTitle(L("close"));
  view_.showSecondary(true);
  view_.place(Screen::complete);
  view_.focusScreen();
}

}  // namespace kiv
