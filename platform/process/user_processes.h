#pragma once
#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace kiv::platform {

// A live process of the current user and the path of the program it runs.
struct UserProcess {
  pid_t pid = 0;
  // A deleted or replaced executable keeps the path it was started from.
  std::filesystem::path executable;
};

// Live processes whose real and effective user are this process's real user, in ascending
// process id order. Not listed: other users' processes, zombies (no executable), and a
// non-dumpable process whose first argument is no absolute path (its exe link is closed to the
// rest of its user).
std::vector<UserProcess> processesOfCurrentUser();

// Sends the process a normal quit request (SIGTERM); never SIGKILL.
void requestQuit(pid_t pid);

}  // namespace kiv::platform
