#include "tools/disk_image/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/files/file_descriptor.h"
#include "tools/common/child_program.h"
#include "tools/common/directory_listing.h"
#include "tools/common/tool_error.h"
#include "tools/disk_image/image_seal.h"
#include "tools/disk_image/mount_guardian.h"
#include "tools/disk_image/mount_table.h"

namespace kiv::tools {

namespace fs = std::filesystem;

namespace {

// The character device of FUSE.
constexpr unsigned kFuseMajor = 10;
constexpr unsigned kFuseMinor = 229;
constexpr size_t kSuperblockSize = 96;

fs::path requiredProgram(std::initializer_list<const char*> names, const std::string& package) {
  for (const char* name : names)
    if (std::optional<fs::path> program = findProgram(name)) return *program;
  throw ToolError(std::string(*names.begin()) + " not found (install " + package + ")");
}

// FUSE needs its device and the unmount helper; the mount program comes with squashfuse.
void requireFuse() {
  struct stat info {};
  if (::stat("/dev/fuse", &info) != 0 || !S_ISCHR(info.st_mode) ||
      major(info.st_rdev) != kFuseMajor || minor(info.st_rdev) != kFuseMinor)
    throw ToolError("FUSE is not available: /dev/fuse is missing");
  requiredProgram({"fusermount3", "fusermount"}, "fuse3");
}

// The mount point as an absolute path whose every component is a real folder (or, last, a
// name not yet taken): no symbolic link anywhere, no "." or "..".
fs::path plainMountPoint(const fs::path& mountPoint) {
  fs::path point = fs::absolute(mountPoint).lexically_normal();
  if (!point.has_filename()) point = point.parent_path();
  std::error_code error;
  const fs::path parent = fs::canonical(point.parent_path(), error);
  if (error) throw systemError("find the folder of", mountPoint, error.value());
  if (parent != point.parent_path())
    throw ToolError("mount point passes through a symbolic link: " + mountPoint.string());
  return point;
}

bool isImageMount(const std::optional<MountEntry>& mount) {
  return mount && (mount->type == "fuse.squashfuse_ll" || mount->type == "fuse.squashfuse");
}

void unmount(const fs::path& point, bool lazily) {
  const fs::path fusermount = requiredProgram({"fusermount3", "fusermount"}, "fuse3");
  std::vector<std::string> arguments = {"-u"};
  if (lazily) arguments.push_back("-z");
  arguments.insert(arguments.end(), {"--", point.string()});
  if (runProgram(fusermount, arguments) != 0) throw ToolError("cannot unmount " + point.string());
}

}  // namespace

void createDiskImage(const fs::path& sourceFolder, const fs::path& image) {
  struct stat info {};
  if (::stat(sourceFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw ToolError("not a folder: " + sourceFolder.string());
  const fs::path mksquashfs = requiredProgram({"mksquashfs"}, "squashfs-tools");
  // Blocks of 1 MiB keep the mounted file system's reads large; zstd unpacks fast.
  if (runProgram(mksquashfs, {sourceFolder.string(), image.string(), "-noappend", "-quiet",
                              "-no-progress", "-comp", "zstd", "-b", "1M"}) != 0) {
    ::unlink(image.c_str());
    throw ToolError("mksquashfs failed for " + sourceFolder.string());
  }
  try {
    sealImage(image);
  } catch (...) {
    ::unlink(image.c_str());
    throw;
  }
}

uint64_t checkDiskImage(int fd, const fs::path& image) {
  const uint64_t length = checkImageSeal(fd, image);
  char magic[4] = {};
  if (length < kSuperblockSize || ::pread(fd, magic, 4, 0) != 4 ||
      std::memcmp(magic, "hsqs", 4) != 0)
    throw ToolError("not a disk image: " + image.string());
  return length;
}

void attachDiskImage(const fs::path& image, const fs::path& mountPoint) {
  requireFuse();
  const fs::path squashfuse = requiredProgram({"squashfuse_ll", "squashfuse"}, "squashfuse");
  const fs::path point = plainMountPoint(mountPoint);

  // Opened once: the file checked is the file mounted, whatever happens to its name meanwhile.
  // Handed to the mount program, which reads it through /dev/fd.
  platform::FileDescriptor fd(
      ::open(image.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw systemError("open", image);
  // A read lease, taken before the check, for the life of the mount: opening the image for
  // writing breaks it, and the mount guardian then takes the mount down. A file system without
  // leases, or an image of another user, is mounted without one.
  const bool leased = ::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0;
  if (!leased && errno == EAGAIN)
    throw ToolError("the image is open for writing: " + image.string());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw systemError("stat", image);
  if (!S_ISREG(info.st_mode)) throw ToolError("not a regular file: " + image.string());
  checkDiskImage(fd.get(), image);

  // The owner is the process that asked for the mount; once it is gone, so is the mount.
  const pid_t owner = ::getppid();
  platform::FileDescriptor ownerProcess(static_cast<int>(::syscall(SYS_pidfd_open, owner, 0)));
  if (!ownerProcess.valid() || ::getppid() != owner)
    throw ToolError("the process that asked for the mount has ended");

  bool made = false;
  if (::mkdir(point.c_str(), 0700) == 0) {
    made = true;
  } else if (errno != EEXIST) {
    throw systemError("create mount point", point);
  } else if (::lstat(point.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
    throw ToolError("mount point is a symbolic link: " + mountPoint.string());
  } else if (!S_ISDIR(info.st_mode)) {
    throw ToolError("mount point is not a folder: " + mountPoint.string());
  } else if (!namesIn(point).empty()) {
    throw ToolError("mount point is not empty: " + mountPoint.string());
  }
  std::optional<MountEntry> mount;
  try {
    if (isImageMount(mountAt(point))) throw ToolError("already attached at " + point.string());
    const std::string source = "/dev/fd/" + std::to_string(kPassedDescriptor);
    if (runProgram(squashfuse, {"-o", "ro", source, point.string()}, fd.get()) != 0)
      throw ToolError("cannot mount " + image.string() + " at " + point.string());
    mount = mountAt(point);
    if (!isImageMount(mount)) throw ToolError("the image did not appear at " + point.string());
    if (leased && ::fcntl(fd.get(), F_GETLEASE) != F_RDLCK)
      throw ToolError("the image was opened for writing while it was checked: " + image.string());
    startMountGuardian(ownerProcess.get(), *mount, leased ? fd.get() : -1);
  } catch (...) {
    if (mount) {
      try {
        unmount(point, true);
      } catch (...) {
      }
    }
    if (made) ::rmdir(point.c_str());
    throw;
  }
}

void detachDiskImage(const fs::path& mountPoint) {
  const fs::path point = plainMountPoint(mountPoint);
  struct stat info {};
  // A mount whose file system process has gone answers "not connected"; it can still go.
  if (::lstat(point.c_str(), &info) != 0) {
    if (errno != ENOTCONN) throw systemError("stat", point);
  } else if (!S_ISDIR(info.st_mode)) {
    throw ToolError("no image attached at " + mountPoint.string());
  }
  if (!isImageMount(mountAt(point))) throw ToolError("no image attached at " + mountPoint.string());
  try {
    unmount(point, false);
  } catch (const ToolError&) {
    // Busy: take it out of the tree now; it goes once the last user lets go.
    unmount(point, true);
  }
}

}  // namespace kiv::tools
