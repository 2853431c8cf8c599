// Runs the installer window as the installer does, with its sessions routed to a test server:
//   quit_grace_driver GRACE-MILLISECONDS CA-FILE CONNECT-TO...
// Prints "ready" once the window is up and its first event recorded; ends like the installer.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/bootstrap_application.h"
#include "platform/desktop/gui.h"
#include "platform/files/paths.h"
#include "platform/tasks/queue.h"
#include "tests/support/configuration_samples.h"

int main(int argc, char** argv) {
  if (argc < 3 || !kiv::platform::openDisplay()) return 2;
  const std::chrono::milliseconds grace(std::stoll(argv[1]));
  kiv::net::HttpSessionConfiguration session;
  session.trustedCaFile = argv[2];
  for (int i = 3; i < argc; ++i) session.connectTo.push_back(argv[i]);
  kiv::InstallerWindow::Services services;
  services.downloadSession = [session] { return session; };
  services.telemetrySession = [session] { return session; };
  const std::filesystem::path cache =
      kiv::platform::homeDirectory() / "Library/Caches/ze.rerazirer.installer";
  std::filesystem::create_directories(cache);
  kiv::platform::mainQueue().async([] {
    std::puts("ready");
    std::fflush(stdout);
  });
  kiv::BootstrapApplication::runWindow(kiv::testing::productionConfiguration(), cache,
                                       std::move(services), grace);
  return 0;
}
