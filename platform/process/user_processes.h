#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/files/file_descriptor.h"

namespace kiv::platform {

// A live process of the current user, the path of the program it runs, and a pidfd opened before
// anything of it was read: what was read belongs to the process the pidfd holds, or that process
// has ended and the pidfd says so. A signal sent through it reaches that process or none, never
// one that later got the same process id.
struct UserProcess {
  pid_t pid = 0;
  // A deleted or replaced executable keeps the path it was started from.
  std::filesystem::path executable;
  // Invalid when the kernel gave no pidfd (before Linux 5.3, or out of descriptors): then the
  // process is listed but never signalled.
  FileDescriptor handle;
};

// Tells which processes are wanted, by their executable; every one when empty.
using ExecutableFilter = std::function<bool(const std::filesystem::path& executable)>;

// Live processes whose real and effective user are this process's real user and whose executable
// the filter takes, in ascending process id order; only these hold a pidfd when the call
// returns. Not listed: other users' processes, zombies (no executable), and a non-dumpable
// process whose first argument is no absolute path (its exe link is closed to the rest of its
// user).
std::vector<UserProcess> processesOfCurrentUser(const ExecutableFilter& wanted = {});

// Sends the process a normal quit request (SIGTERM) through its pidfd; never SIGKILL. Nothing is
// sent to a process without one, or that has ended.
void requestQuit(const UserProcess& process);

}  // namespace kiv::platform
