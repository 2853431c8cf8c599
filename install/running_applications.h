#pragma once
#include <string>
#include <vector>

#include "platform/process/user_processes.h"

namespace kiv {

// Live processes of the current user (real and effective user id) whose executable lies inside a
// ".app" bundle (the nearest enclosing one) whose Contents/Info.plist carries this
// CFBundleIdentifier, in ascending process id order. A deleted or replaced executable counts by
// the path it was started from. Not seen: other users' processes (never listed, never signalled),
// zombies (no executable), a non-dumpable process whose first argument is no absolute path (its
// exe link is closed to the rest of its user), and one whose bundle's Info.plist is gone.
std::vector<pid_t> runningApplications(const std::string& bundleIdentifier);

// The same processes, each held by a pidfd opened before it was identified.
std::vector<platform::UserProcess> runningApplicationProcesses(const std::string& bundleIdentifier);

// Sends each listed process a normal quit request (SIGTERM), in list order, through its pidfd:
// a process that ended after it was identified gets nothing, and neither does one that has
// since taken its process id. Never SIGKILL.
void terminateApplications(const std::string& bundleIdentifier);

}  // namespace kiv
