#pragma once
#include <chrono>
#include <filesystem>
#include <memory>

#include "ui/installer_window.h"

namespace kiv {

// The platform's answer to a quit request.
enum class TerminateReply { now, cancel };

// Answers the platform's question whether the application may quit.
class BootstrapDelegate {
 public:
  TerminateReply applicationShouldTerminate() const;
};

// The installer's entry point and its process-wide values, touched on the main thread only.
namespace BootstrapApplication {

// The process's exit status: success after the self-test or once the application has ended;
// a launch that failed (its alert shown, or no display for the window) ends with another, so a
// script or a desktop that started the installer can tell.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitLaunchFailed = 1;

// Runs the launch sequence, then the event loop; returns the exit status when either ends.
int main(int argc, char** argv);

// How long the telemetry events already recorded may still take to be delivered once the window
// has gone; what is left then stays pending.
inline constexpr std::chrono::milliseconds kTelemetryGrace{2000};

// Shows a window built with the services, runs the event loop until the application ends, then
// takes the window off the screen at once and gives its telemetry the grace before it ends.
void runWindow(const InstallConfiguration& configuration, const std::filesystem::path& cache,
               InstallerWindow::Services services = {},
               std::chrono::milliseconds telemetryGrace = kTelemetryGrace);

// The installer window once created.
std::unique_ptr<InstallerWindow>& window();

// Descriptor of the lock file; -1 until opened. Never closed: held until the process ends.
int& lock();

const BootstrapDelegate& delegate();

}  // namespace BootstrapApplication
}  // namespace kiv
