#include "ui/installer_window.h"

#include <cassert>
#include <cmath>

#include "config/installer_failure.h"
#include "install/native_installer.h"
#include "locale/localized.h"
#include "platform/queue.h"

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
  view_.setActions({.primary = [this] { primaryPressed(); },
                    .secondary = [this] { secondaryPressed(); },
                    .close = [this] { closePressed(); },
                    .shouldClose = [this] { return windowShouldClose(); },
                    .willClose = [this] { windowWillClose(); }});
  welcome();
}

InstallerWindow::~InstallerWindow() {
  view_.setActions({});
}

void InstallerWindow::makeKeyAndOrderFront() {
  view_.present();
}

void InstallerWindow::primaryPressed() {
  assert(platform::mainQueue().isCurrent());
  if (installed_) {
    openApplication();
    return;
  }
  if (waitingForApplicationQuit_ && downloadedInstaller_) {
    requestQuitAndContinue(*downloadedInstaller_, services_.installParent);
    return;
  }
  if (busy_) return;
  try {
    InstallPaths::target(services_.installParent, configuration_.productName());
  } catch (const std::exception& error) {
    view_.setDetail(userVisibleText(error));
    return;
  }
  busy_ = true;
  downloading_ = true;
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
    downloading_ = false;
    downloadedInstaller_ = *package;
    installDownloaded(*package, services_.installParent);
    return;
  }
  if (!paused_) telemetry_.record("kiv_download_failed");
  showFailure(std::get<std::exception_ptr>(result));
}

void InstallerWindow::installDownloaded(const fs::path& dmg, const fs::path& parent) {
  busy_ = true;
  downloading_ = false;
  waitingForApplicationQuit_ = false;
  telemetry_.record("kiv_install_started");
  working(L("installing"), L("checking"), std::nullopt);
  // The job reads only values fixed at construction; the downloader's discard touches files.
  jobs_.run<InstallResult>(
      [this, dmg, parent]() -> InstallResult {
        try {
          configuration_.verifyDownload(dmg);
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
    installed_ = *application;
    busy_ = false;
    downloading_ = false;
    showComplete();
    openApplication();
    return;
  }
  const std::exception_ptr& error = std::get<std::exception_ptr>(result);
  if (isApplicationRunning(error)) {
    showApplicationRunning(dmg, std::nullopt);
    return;
  }
  telemetry_.record("kiv_install_failed");
  showFailure(error);
}

void InstallerWindow::requestQuitAndContinue(const fs::path& dmg, const fs::path& parent) {
  busy_ = true;
  waitingForApplicationQuit_ = false;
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
          showApplicationRunning(dmg, L("quitManually"));
      });
}

void InstallerWindow::secondaryPressed() {
  assert(platform::mainQueue().isCurrent());
  if (busy_ && downloading_) {
    paused_ = true;
    view_.enableSecondary(false);
    downloader_.pause();
    return;
  }
  if (waitingForApplicationQuit_) {
    waitingForApplicationQuit_ = false;
    downloadedInstaller_.reset();
    welcome();
    return;
  }
  if (installed_) close();
}

void InstallerWindow::closePressed() {
  assert(platform::mainQueue().isCurrent());
  if (!busy_) {
    close();
    return;
  }
  if (downloading_) {
    paused_ = true;
    downloader_.pause();
  }
}

bool InstallerWindow::windowShouldClose() {
  assert(platform::mainQueue().isCurrent());
  const bool answer = !busy_;
  if (busy_ && downloading_) {
    paused_ = true;
    downloader_.pause();
  }
  return answer;
}

void InstallerWindow::close() {
  view_.close();
}

void InstallerWindow::windowWillClose() {
  if (services_.terminate) services_.terminate();
}

void InstallerWindow::openApplication() {
  if (!installed_) return;
  jobs_.run<std::exception_ptr>(
      [open = services_.openApplication, bundle = *installed_]() -> std::exception_ptr {
        try {
          open(bundle);
          return nullptr;
        } catch (...) {  // an expected failure becomes the job's result
          return std::current_exception();
        }
      },
      [this](std::exception_ptr error) {
        if (!error)
          close();
        else
          view_.setDetail(userVisibleText(error));
      });
}

void InstallerWindow::welcome() {
  view_.setHeading(L("welcome"));
  view_.setDetail(configuration_.productName() + " \u00b7 " + configuration_.productVersion());
  view_.setPrimaryTitle(L("install"));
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
  view_.showSecondary(downloading_);
  view_.enableSecondary(true);
  view_.showProgress(true);
  // A fraction only selects the determinate bar; download progress moves it from 0.
  if (fraction)
    view_.setProgressDeterminate(0);
  else
    view_.setProgressIndeterminate();
  view_.place(Screen::working);
  view_.redrawArtwork();
}

void InstallerWindow::showFailure(const std::exception_ptr& error) {
  busy_ = false;
  downloading_ = false;
  waitingForApplicationQuit_ = false;
  downloadedInstaller_.reset();
  welcome();
  view_.setHeading(L("incomplete"));
  view_.setDetail(userVisibleText(error));
  view_.setPrimaryTitle(paused_ ? L("resume") : L("retry"));
  view_.showSecondary(false);
  view_.enableSecondary(true);
  view_.place(Screen::failure);
}

void InstallerWindow::showApplicationRunning(const fs::path& dmg,
                                             const std::optional<std::string>& message) {
  busy_ = false;
  downloading_ = false;
  waitingForApplicationQuit_ = true;
  downloadedInstaller_ = dmg;
  welcome();
  view_.setHeading(L("running"));
  view_.setDetail(message ? *message : L("saveFirst"));
  view_.setPrimaryTitle(L("quitContinue"));
  view_.setSecondaryTitle(L("cancel"));
  view_.showSecondary(true);
  view_.enableSecondary(true);
  view_.place(Screen::applicationRunning);
}

void InstallerWindow::showComplete() {
  welcome();
  view_.setHeading(L("complete"));
  view_.setDetail(L("ready"));
  view_.setPrimaryTitle(L("open"));
  view_.setSecondaryTitle(L("close"));
  view_.showSecondary(true);
  view_.place(Screen::complete);
}

}  // namespace kiv
