#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/install_configuration.h"
#include "download/retrying_download.h"
#include "install/install_paths.h"
#include "install/native_installer.h"
#include "platform/bundle.h"
#include "platform/desktop/accessibility_status.h"
#include "platform/desktop/gui.h"
#include "platform/tasks/main_timer.h"
#include "telemetry/installer_telemetry.h"
#include "ui/application_opener.h"
#include "ui/background_jobs.h"
#include "ui/flow_state.h"
#include "ui/installer_view.h"

namespace kiv {

// What the window creates or reaches outside itself; the defaults are the installer's own.
struct InstallerWindowServices {
  PackageDownload::SessionConfigurationFactory downloadSession =
      net::HttpSessionConfiguration::ephemeral;
  // How the download rides out a flaky network.
  DownloadRetryPolicy downloadRetries;
  std::optional<std::filesystem::path> telemetryDirectory;  // none: the default folder
  InstallerTelemetry::SessionConfigurationFactory telemetrySession =
      net::HttpSessionConfiguration::ephemeral;
  std::filesystem::path installParent = InstallPaths::defaultParent();
  // How the installed application is opened: through its desktop entry when findDesktopEntry
  // gives one, else (or when that launch fails) with openApplication. Empty: always directly.
  DesktopEntryFinder findDesktopEntry = desktopEntryFor;
  ApplicationOpener openApplication = openApplicationBundle;
  // The running copies of the product: which count, and how they are asked to quit.
  NativeInstaller::ApplicationTest applicationIsRunning =
      NativeInstaller::defaultApplicationIsRunning;
  NativeInstaller::TerminateAction terminateApplication = NativeInstaller::defaultTerminate;
  // How long a running copy of the product is given to quit.
  double quitTimeout = 20.0;
  // Whether a screen reader listens: asked when the window shows, and off the main thread
  // before the installed application opens.
  std::function<bool()> screenReaderListening = platform::assistiveTechnologyListening;
  // While a screen reader listens, the Complete screen stays this long before the application
  // opens (and takes the focus), so that it is heard; without one the application opens at once.
  unsigned completeAnnouncementMilliseconds = 4000;
  // The least time between two announcements of the download's progress.
  unsigned progressAnnouncementMilliseconds = 10000;
  // Asks the application to end; the window has closed.
  std::function<void()> terminate = platform::quitMainLoop;
  // Where the logo and document icons come from; none: the installer's own bundle.
  std::optional<platform::Bundle> resources;
};

// The installer's only window and the controller of the installation flow: Welcome, download
// (waiting for the network when it drops), verification and installation, a running copy asked
// to quit, Complete, and Failure with retry or resume. One FlowState records where the flow stands;
// every member runs on the main thread.
class InstallerWindow {
 public:
  using Services = InstallerWindowServices;

  InstallerWindow(InstallConfiguration configuration, std::filesystem::path cache,
                  Services services = {});
  ~InstallerWindow();
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  // Shows the window in front and gives it the keyboard focus.
  void makeKeyAndOrderFront();
  // Takes the window off the screen at once (the application is ending).
  void orderOut() { view_.orderOut(); }

  void primaryPressed();
  void secondaryPressed();
  // The "×" button, Escape and the close command: closes when idle, pauses a running download,
  // does nothing while installing or quitting.
  void closePressed();
  // Whether the window may close now: not while busy; a running download is paused first.
  bool windowShouldClose();

  // The screens: each draws itself and moves the keyboard focus to its first button; none
  // changes the flow's state.
  void welcome();
  void working(const std::string& title, const std::string& message,
               std::optional<double> fraction);
  void showFailure(const std::exception_ptr& error);
  void showApplicationRunning(const std::optional<std::string>& message);
  // The Complete screen; its detail also says when a clean-up is left to the next installation.
  void showComplete(bool cleanUpLeft = false);

  void installDownloaded(const std::filesystem::path& dmg, const std::filesystem::path& parent);
  void requestQuitAndContinue(const std::filesystem::path& dmg,
                              const std::filesystem::path& parent);
  void openApplication();
  // Opens the application once the Complete screen has been heard (see Services).
  void openWhenHeard();

  FlowState state() const { return state_; }
  // True while a download, an installation or a quit request runs: no close, no second job.
  bool busy() const {
    return downloading() || state_ == FlowState::installing || state_ == FlowState::quitting;
  }
  // True while the package download runs, waiting for the network included.
  bool downloading() const {
    return state_ == FlowState::downloading || state_ == FlowState::waitingForNetwork;
  }
  bool waitingForApplicationQuit() const { return state_ == FlowState::applicationRunning; }
  // Whether the user asked to pause the current download; independent of the state.
  bool paused() const { return paused_; }
  const std::optional<std::filesystem::path>& installed() const { return installed_; }
  const std::optional<std::filesystem::path>& downloadedInstaller() const {
    return downloadedInstaller_;
  }
  const InstallerView& view() const { return view_; }
  InstallerView& view() { return view_; }
  const RetryingDownload& downloader() const { return downloader_; }
  const InstallerTelemetry& telemetry() const { return telemetry_; }

 private:
  // The only place the state changes; an illegal step stops the process.
  void setState(FlowState next);
  // The Failure screen after a failed attempt, or a paused download (next: paused).
  void fail(const std::exception_ptr& error, FlowState next = FlowState::failed);
  // The Application running screen, keeping the disk image for Quit and continue.
  void waitForApplicationQuit(const std::filesystem::path& dmg,
                              const std::optional<std::string>& message);
  // The Welcome screen's controls, the base of every screen but Working; no focus change. The
  // primary button keeps its title: each screen gives its own, so a screen reader on that
  // button never hears the Welcome screen's title pass by.
  void drawWelcome();
  // Starts the download unless the installed copy was refused or the user paused meanwhile.
  void installedCopyChecked(const std::exception_ptr& refusal);
  void downloadProgressed(const DownloadProgress& progress);
  // Pauses a running download at the user's request.
  void pauseDownload();
  void downloadCompleted(DownloadResult result);
  void installFinished(
      const std::filesystem::path& dmg,
      const std::variant<NativeInstaller::Installation, std::exception_ptr>& result);
  // Starts the installed application without its desktop entry (openApplication's fall-back).
  void startApplication(const std::filesystem::path& bundle);
  void applicationOpened(const std::exception_ptr& error);
  // Closes the window the way the platform does: asks windowShouldClose, then ends the app.
  void close();
  void windowWillClose();

  const InstallConfiguration configuration_;
  const Services services_;
  InstallerView view_;
  FlowState state_ = FlowState::welcome;
  std::optional<std::filesystem::path> installed_;  // set exactly in the installed state
  std::optional<std::filesystem::path> downloadedInstaller_;
  InstallerTelemetry telemetry_;
  RetryingDownload downloader_;
  bool paused_ = false;
  bool openPending_ = false;  // the application opens by itself once the Complete screen is heard
  platform::MainTimer openTimer_;  // that opening, while it waits
  // Ended first by the destructor, whatever the order of the members: it waits for the
  // background work, which uses the configuration, the services and the download.
  std::optional<BackgroundJobs> jobs_{std::in_place};
};

}  // namespace kiv
