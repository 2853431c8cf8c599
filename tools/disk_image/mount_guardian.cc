#include "tools/disk_image/mount_guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/common/child_program.h"
#include "tools/common/tool_error.h"

namespace kiv::tools {

namespace {

bool stillMounted(const MountEntry& mount) {
  try {
    return mountAt(mount.point) == mount;
  } catch (const std::exception&) {
    return false;
  }
}

// Kills the file system process that serves the mount ("... /dev/fd/3 POINT", this user's), so
// that every read in it fails at once, open files included.
void killFileSystem(const MountEntry& mount) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    struct stat owner {};
    if (arguments.size() < 2 || arguments[arguments.size() - 2] != "/dev/fd/3" ||
        arguments.back() != mount.point.string() || ::stat(entry.path().c_str(), &owner) != 0 ||
        owner.st_uid != ::getuid())
      continue;
    ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
  }
}

// A descriptor that becomes readable when the lease on image is broken, or -1 without a lease.
// Broken already (before this process was its owner): -2.
int leaseBreaks(int image) {
  if (image < 0) return -1;
  sigset_t breaks;
  sigemptyset(&breaks);
  sigaddset(&breaks, SIGIO);
  ::sigprocmask(SIG_BLOCK, &breaks, nullptr);
  const int signals = ::signalfd(-1, &breaks, SFD_CLOEXEC);
  if (signals < 0 || ::fcntl(image, F_SETSIG, SIGIO) != 0 ||
      ::fcntl(image, F_SETOWN, ::getpid()) != 0)
    return -2;
  return ::fcntl(image, F_GETLEASE) == F_RDLCK ? signals : -2;
}

void detachLazily(const MountEntry& mount) {
  try {
    std::optional<std::filesystem::path> fusermount = findProgram("fusermount3");
    if (!fusermount) fusermount = findProgram("fusermount");
    if (fusermount) runProgram(*fusermount, {"-u", "-z", "-q", "--", mount.point.string()});
  } catch (...) {
  }
}

[[noreturn]] void guard(int ownerProcess, const MountEntry& mount, int image) {
  // The mount table signals every change to it as an exceptional condition.
  const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  const int breaks = leaseBreaks(image);
  bool broken = breaks == -2;
  while (!broken) {
    if (!stillMounted(mount)) ::_exit(0);
    pollfd waits[3] = {{ownerProcess, POLLIN, 0}, {table, POLLPRI, 0}, {breaks, POLLIN, 0}};
    const int ready = ::poll(waits, 3, table >= 0 ? -1 : 1000);
    if (ready < 0 && errno != EINTR) ::_exit(1);
    if (ready > 0 && (waits[0].revents & POLLIN) != 0) break;
    if (table >= 0 && (waits[1].revents & (POLLPRI | POLLERR)) != 0) ::lseek(table, 0, SEEK_SET);
    broken = breaks >= 0 && (waits[2].revents & POLLIN) != 0;
  }
  if (broken) {
    // The writer waits until the lease goes: by then nothing reads the image any more, and the
    // mount is out of the tree.
    killFileSystem(mount);
    if (stillMounted(mount)) detachLazily(mount);
    ::fcntl(image, F_SETLEASE, F_UNLCK);
    ::_exit(0);
  }
  if (stillMounted(mount)) detachLazily(mount);
  ::_exit(0);
}

}  // namespace

void startMountGuardian(int ownerProcess, const MountEntry& mount, int image) {
  const pid_t child = ::fork();
  if (child < 0) throw ToolError("cannot start the mount guardian");
  if (child > 0) return;
  // The guardian keeps none of the caller's output pipes open and survives its process group.
  ::setsid();
  if (::chdir("/") != 0) ::_exit(1);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != ownerProcess && fd != image) ::close(fd);
  guard(ownerProcess, mount, image);
}

}  // namespace kiv::tools
