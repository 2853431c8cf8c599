#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace kiv::platform {

// Live processes whose executable lies inside a ".app" bundle (the nearest enclosing one) whose
// Contents/Info.plist carries this CFBundleIdentifier, in ascending process id order. Processes
// that cannot be inspected (other users, zombies) are not listed.
std::vector<pid_t> runningApplications(const std::string& bundleIdentifier);

// Sends each listed process a normal quit request (SIGTERM), in list order; never SIGKILL.
void terminateApplications(const std::string& bundleIdentifier);

}  // namespace kiv::platform
