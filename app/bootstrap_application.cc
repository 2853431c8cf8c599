#include "app/bootstrap_application.h"

#include <cstring>
#include <exception>
#include <iostream>

#include "app/launch_steps.h"
#include "config/installer_failure.h"
#include "locale/localized.h"
#include "net/credential_redaction.h"
#include "platform/bundle.h"
#include "platform/desktop/alert.h"
#include "platform/desktop/gui.h"
#include "platform/files/paths.h"
#include "platform/tasks/queue.h"

namespace kiv {

TerminateReply BootstrapDelegate::applicationShouldTerminate() const {
  auto& window = BootstrapApplication::window();
  if (!window) return TerminateReply::now;
  return window->windowShouldClose() ? TerminateReply::now : TerminateReply::cancel;
}

namespace BootstrapApplication {

std::unique_ptr<InstallerWindow>& window() {
  static std::unique_ptr<InstallerWindow> value;
  return value;
}

int& lock() {
  static int value = -1;
  return value;
}

const BootstrapDelegate& delegate() {
  static const BootstrapDelegate value;
  return value;
}

namespace {

bool selfTestRequested(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], "--self-test") == 0) return true;
  return false;
}

// Set once the application has agreed to end; the window then no longer comes forward.
bool& ending() {
  static bool value = false;
  return value;
}

// A quit request from outside (SIGTERM, SIGINT, SIGHUP) asks the delegate first.
void quitRequested() {
  if (delegate().applicationShouldTerminate() != TerminateReply::now) return;
  ending() = true;
  platform::quitMainLoop();
}

// Another launch of the installer asked this one to come forward.
void activated() {
  if (window() && !ending()) window()->makeKeyAndOrderFront();
}

// The names the desktop shows; the window's title is the same.
platform::ApplicationIdentity identityOf(const std::string& productName, const std::string& appId) {
  auto logo = platform::Bundle::main().resource("logo", "png");
  return {.name = productName + " Installer",
          .id = appId.empty() ? "" : appId + ".installer",
          .icon = logo ? *logo : std::filesystem::path()};
}

// Runs the launch steps and then the window; false when the launch failed after its own message.
bool launch(int argc, char** argv) {
  auto file = launch::configurationResource(platform::Bundle::main());
  launch::checkCatalog(InstallerLocale::catalog());
  InstallConfiguration configuration = launch::loadConfiguration(file);
  if (selfTestRequested(argc, argv)) {
    std::string report =
        launch::selfTestReport(configuration, InstallerLocale::language(), L("install"));
    std::cout << report << '\n' << std::flush;
    return true;
  }
  platform::setApplicationIdentity(identityOf(configuration.productName(), configuration.appId()));
  const std::filesystem::path home = platform::homeDirectory();
  auto cache = launch::cacheDirectory(home, configuration.appId());
  launch::prepareCacheDirectory(cache, home);
  try {
    launch::acquireInstanceLock(cache, lock());
  } catch (const InstallerFailure&) {
    // The lock decides; the installer holding it is only asked to show its window.
    platform::activateRunningInstance();
    throw;
  }

  if (!platform::openDisplay()) {
    std::cerr << "Cannot open a display for the installer window." << std::endl;
    return false;
  }
  platform::registerPrimaryInstance(activated);
  runWindow(configuration, cache);
  return true;
}

}  // namespace

void runWindow(const InstallConfiguration& configuration, const std::filesystem::path& cache,
               InstallerWindow::Services services, std::chrono::milliseconds telemetryGrace) {
  platform::onQuitRequest(quitRequested);
  // Closing the window asks the application to end, which asks the delegate again.
  services.terminate = quitRequested;
  window() = std::make_unique<InstallerWindow>(configuration, cache, std::move(services));
  platform::joinApplication(window()->view().window());
  window()->makeKeyAndOrderFront();
  platform::runMainLoop();
  // The user sees the installer end at once; only the last events may still travel.
  window()->orderOut();
  window()->telemetry().finish(telemetryGrace);
  // The window and what it owns end while everything they use is still alive.
  window().reset();
}

int main(int argc, char** argv) {
  // Before anything logs: a proxy's password in a message GLib writes is hidden.
  net::redactCredentialsInGlibLog();
  bool launched = false;
  try {
    launched = launch(argc, argv);
  } catch (const std::exception& error) {
    // Without a valid configuration the alert still carries the installer's name.
    platform::setApplicationIdentity(identityOf("Kiv Office", ""));
    platform::showModalAlert(L("incomplete"), userVisibleText(error));
  }
  // No transfer or background job outlives main.
  platform::stopBackgroundThreads();
  return launched ? kExitSuccess : kExitLaunchFailed;
}

}  // namespace BootstrapApplication
}  // namespace kiv
