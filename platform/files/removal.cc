#include "platform/files/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/files/file_descriptor.h"
#include "platform/files/file_error.h"

namespace kiv::platform {

namespace fs = std::filesystem;

namespace {

// Whether the folder open at fd is the root of a mount; below parent when the kernel cannot say.
bool isMountRoot(int fd, const struct stat& parent) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0)
    return true;
  if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return makedev(info.stx_dev_major, info.stx_dev_minor) != parent.st_dev;
}

// The path of an item without a trailing separator, its folder and its name.
struct Place {
  explicit Place(const fs::path& path)
      : item(path.has_filename() ? path : path.parent_path()),
        parent(item.has_parent_path() ? item.parent_path() : fs::path(".")),
        name(item.filename().string()) {}
  fs::path item;
  fs::path parent;
  std::string name;
};

// Gives a folder of this user owner read, write and search back, so that a read-only folder does
// not stop the removal; the descriptor (O_PATH) pins the folder, so no link is ever followed.
void openUpOwnFolder(int folder, const fs::path& path) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) throw fileError(errno, "removed", path);
  if (info.st_uid != ::getuid() || (info.st_mode & S_IRWXU) == S_IRWXU) return;
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  if (::chmod(self.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0)
    throw fileError(errno, "removed", path);
}

void removeAt(int parent, const std::string& name, const fs::path& path);

// Removes everything in the folder open at folder (path names it in errors).
void removeContents(int folder, const fs::path& path) {
  openUpOwnFolder(folder, path);
  std::vector<std::string> names;
  if (int error = directoryEntriesAt(folder, names)) throw fileError(error, "removed", path);
  for (const std::string& child : names) removeAt(folder, child, path / child);
}

// Removes the item name in the folder parent (a descriptor) and, for a folder, all it holds.
void removeAt(int parent, const std::string& name, const fs::path& path) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw fileError(errno, "removed", path);
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
      throw fileError(errno, "removed", path);
    return;
  }
  FileDescriptor folder(
      ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) throw fileError(errno, "removed", path);
  // Whatever a mount holds is not this tree's to remove.
  struct stat parentInfo {};
  if (::fstat(parent, &parentInfo) != 0) throw fileError(errno, "removed", path);
  if (isMountRoot(folder.get(), parentInfo)) throw fileError(EBUSY, "removed", path);
  removeContents(folder.get(), path);
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    throw fileError(errno, "removed", path);
}

// Whether this process may remove the item itself: this user's (any owner for root), neither
// immutable, append-only nor the root of a mount, on the device of its folder.
bool isRemovableItem(const struct statx& info, dev_t parentDevice) {
  const uid_t user = ::getuid();
  if (user != 0 && info.stx_uid != user) return false;
  const uint64_t refused = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_MOUNT_ROOT;
  if ((info.stx_attributes & info.stx_attributes_mask & refused) != 0) return false;
  return makedev(info.stx_dev_major, info.stx_dev_minor) == parentDevice;
}

bool removableAt(int parent, const std::string& name, dev_t parentDevice);

// Whether everything in the folder open at folder (described by info) could be removed by this
// process. A folder of this user that it may not read is opened up for the listing and given its
// mode back.
bool hasRemovableContents(int folder, const struct statx& info) {
  const dev_t device = makedev(info.stx_dev_major, info.stx_dev_minor);
  std::vector<std::string> names;
  const int error = directoryEntriesAt(folder, names);
  if (error != EACCES || info.stx_uid != ::getuid()) {
    if (error != 0) return false;
    for (const std::string& child : names)
      if (!removableAt(folder, child, device)) return false;
    return true;
  }
  // Opened up for the walk below it, then given its mode back.
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  const mode_t mode = info.stx_mode & 07777;
  if (::chmod(self.c_str(), mode | S_IRUSR | S_IXUSR) != 0) return false;
  names.clear();
  bool removable = directoryEntriesAt(folder, names) == 0;
  for (size_t i = 0; removable && i < names.size(); ++i)
    removable = removableAt(folder, names[i], device);
  return ::chmod(self.c_str(), mode) == 0 && removable;
}

// Whether the item name in the folder parent (a descriptor, on device parentDevice) and all it
// holds could be removed by this process.
bool removableAt(int parent, const std::string& name, dev_t parentDevice) {
  struct statx info {};
  if (::statx(parent, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS,
              &info) != 0)
    return errno == ENOENT;
  if (!isRemovableItem(info, parentDevice)) return false;
  if (!S_ISDIR(info.stx_mode)) return true;
  FileDescriptor folder(
      ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder.valid() && hasRemovableContents(folder.get(), info);
}

}  // namespace

bool isMountPoint(const fs::path& path) {
  const Place place(path);
  struct stat parent {};
  if (::stat(place.parent.c_str(), &parent) != 0) return errno == ENOTCONN;
  FileDescriptor fd(::open(place.item.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOTCONN;
  return isMountRoot(fd.get(), parent);
}

void removeRecursively(const fs::path& path) {
  const Place place(path);
  FileDescriptor parent(::open(place.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    if (errno == ENOENT) return;
    throw fileError(errno, "removed", path);
  }
  removeAt(parent.get(), place.name, path);
}

bool isRemovableEntirely(const fs::path& path) {
  const Place place(path);
  FileDescriptor parent(::open(place.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat parentInfo {};
  if (!parent.valid() || ::fstat(parent.get(), &parentInfo) != 0) return errno == ENOENT;
  return removableAt(parent.get(), place.name, parentInfo.st_dev);
}

bool removeEntirely(const fs::path& path) {
  if (!isRemovableEntirely(path)) return false;
  removeRecursively(path);
  return true;
}

CheckedRemoval removeChecked(const fs::path& path, const std::vector<FileIdentity>& identities) {
  const Place place(path);
  FileDescriptor parent(::open(place.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    if (errno == ENOENT) return CheckedRemoval::removed;
    throw fileError(errno, "removed", path);
  }
  // From here on the folder is reached through this descriptor only.
  FileDescriptor folder(
      ::openat(parent.get(), place.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ENOENT) return CheckedRemoval::removed;
    if (errno == ENOTDIR || errno == ELOOP) return CheckedRemoval::notTheItem;
    throw fileError(errno, "removed", path);
  }
  const std::optional<FileIdentity> identity = identityAt(folder.get(), "");
  if (!identity) throw fileError(errno, "removed", path);
  if (std::find(identities.begin(), identities.end(), *identity) == identities.end())
    return CheckedRemoval::notTheItem;

  struct stat parentInfo {};
  struct statx info {};
  if (::fstat(parent.get(), &parentInfo) != 0 ||
      ::statx(folder.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0)
    throw fileError(errno, "removed", path);
  if (!isRemovableItem(info, parentInfo.st_dev) || !hasRemovableContents(folder.get(), info))
    return CheckedRemoval::keptWhole;
  removeContents(folder.get(), path);
  // The name goes only while it still names the folder emptied here: someone who renamed it away
  // meanwhile keeps an empty folder under the new name, and whatever took its name stays.
  if (identityAt(parent.get(), place.name) == identity &&
      ::unlinkat(parent.get(), place.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    throw fileError(errno, "removed", path);
  return CheckedRemoval::removed;
}

}  // namespace kiv::platform
