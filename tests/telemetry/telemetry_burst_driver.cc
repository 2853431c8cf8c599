// Records a burst of telemetry events through the real InstallerTelemetry, with its sessions
// routed to a test server, for the crash-safety tests and benchmark:
//   telemetry_burst_driver FOLDER CA-FILE COUNT CONNECT-TO...
// Prints "recorded N" as soon as the Nth record call has returned, "idle" once every event is
// stored and every delivery has completed, and exits 0 after the telemetry has ended.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/install_configuration.h"
#include "platform/tasks/queue.h"
#include "telemetry/installer_telemetry.h"

namespace {

kiv::InstallConfiguration configuration() {
  return kiv::InstallConfiguration(1, "production", "stable", "arm64", "ze.rerazirer", "Kiv Office",
                                   "26.4.1", 4021, std::string(40, 'a'), "ABCDE12345",
                                   "https://downloads.invalid/kiv-office.dmg", 1024,
                                   std::string(64, 'a'), "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: telemetry_burst_driver FOLDER CA-FILE COUNT CONNECT-TO...\n");
    return 2;
  }
  kiv::net::HttpSessionConfiguration session;
  session.trustedCaFile = argv[2];
  for (int i = 4; i < argc; ++i) session.connectTo.push_back(argv[i]);
  const int count = std::atoi(argv[3]);
  const char* names[] = {"kiv_downloader_open", "kiv_download_completed", "kiv_install_started",
                         "kiv_install_completed"};
  int status = 0;
  {
    kiv::InstallerTelemetry telemetry(configuration(), argv[1], [session] { return session; });
    for (int i = 0; i < count; ++i) {
      telemetry.record(names[i % 4]);
      std::printf("recorded %d\n", i + 1);
      std::fflush(stdout);
    }
    if (telemetry.waitUntilIdle(std::chrono::seconds(120))) {
      std::puts("idle");
      std::fflush(stdout);
    } else {
      status = 1;
    }
  }
  kiv::platform::stopBackgroundThreads();
  return status;
}
