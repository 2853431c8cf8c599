/*
 * Forks a detached process that lazily unmounts a FUSE mount once the owning process ends, unless
 * the mount has gone or changed first. The child leaves the caller's session, output and
 * descriptors, then waits on the owner descriptor and on the mount table. Every wake-up starts by
 * rechecking the mount and exits as soon as it no longer matches.
 */
#include "tools/mount_guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "tools/child_program.h"
#include "tools/tool_error.h"

namespace kiv::tools {

namespace {

bool stillMounted(const MountEntry& mount) {
  try {
    // The whole entry must match, id and device included, so a different mount made later at the
    // same point is never taken down.
    return mountAt(mount.point) == mount;
  } catch (const std::exception&) {
    return false;
  }
}

[[noreturn]] void guard(int ownerProcess, const MountEntry& mount) {
  // The mount table signals every change to it as an exceptional condition.
  const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  for (;;) {
    if (!stillMounted(mount)) ::_exit(0);
    pollfd waits[2] = {{ownerProcess, POLLIN, 0}, {table, POLLPRI, 0}};
    // Without a mount table descriptor only the owner is polled, waking each second to recheck the
    // mount.
    const int ready = ::poll(waits, table >= 0 ? 2 : 1, table >= 0 ? -1 : 1000);
    if (ready < 0 && errno != EINTR) ::_exit(1);
    if (ready > 0 && (waits[0].revents & POLLIN) != 0) break;
    if (table >= 0 && (waits[1].revents & (POLLPRI | POLLERR)) != 0) ::lseek(table, 0, SEEK_SET);
  }
  if (!stillMounted(mount)) ::_exit(0);
  try {
    std::optional<std::filesystem::path> fusermount = findProgram("fusermount3");
    if (!fusermount) fusermount = findProgram("fusermount");
    if (fusermount) runProgram(*fusermount, {"-u", "-z", "-q", "--", mount.point.string()});
  } catch (...) {
  }
  ::_exit(0);
}

}  // namespace

void startMountGuardian(int ownerProcess, const MountEntry& mount) {
  const pid_t child = ::fork();
  if (child < 0) throw ToolError("cannot start the mount guardian");
  if (child > 0) return;
  // The guardian keeps none of the caller's output pipes open and survives its process group.
  ::setsid();
  if (::chdir("/") != 0) ::_exit(1);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != ownerProcess) ::close(fd);
  guard(ownerProcess, mount);
}

}  // namespace kiv::tools
