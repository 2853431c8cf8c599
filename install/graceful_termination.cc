#include <chrono>
#include <cmath>
#include <thread>

#include "install/native_installer.h"
#include "install/running_applications.h"

namespace kiv::NativeInstaller {

namespace {

// Seconds as a duration: negative or not-a-number counts as 0; a value beyond any real wait is
// capped so that the clock arithmetic cannot overflow.
std::chrono::steady_clock::duration durationOf(double seconds) {
  constexpr double kLongest = 1e9;
  if (!(seconds > 0)) seconds = 0;
  if (seconds > kLongest) seconds = kLongest;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

bool defaultApplicationIsRunning(const std::string& bundleIdentifier) {
  return !runningApplications(bundleIdentifier).empty();
}

void defaultTerminate(const std::string& bundleIdentifier) {
  terminateApplications(bundleIdentifier);
}

void defaultWait(double seconds) {
  std::this_thread::sleep_for(durationOf(seconds));
}

bool requestGracefulTermination(const std::string& bundleIdentifier, double timeout,
                                double pollInterval, const ApplicationTest& applicationIsRunning,
                                const TerminateAction& terminate, const WaitAction& wait) {
  try {
    if (!applicationIsRunning(bundleIdentifier)) return true;
    terminate(bundleIdentifier);
    const auto deadline = std::chrono::steady_clock::now() + durationOf(timeout);
    if (!applicationIsRunning(bundleIdentifier)) return true;
    const double interval = pollInterval > 0 ? pollInterval : 0;
    for (;;) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      wait(interval);
      if (!applicationIsRunning(bundleIdentifier)) return true;
    }
  } catch (...) {  // a failing callback counts as an instance that is still running
    return false;
  }
}

}  // namespace kiv::NativeInstaller
