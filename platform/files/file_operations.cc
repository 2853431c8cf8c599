#include "platform/files/file_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/file_descriptor.h"
#include "platform/files/files.h"

namespace kiv::platform {

namespace fs = std::filesystem;

void renameExchanging(const fs::path& first, const fs::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
    throw fileError(errno, "moved", first);
}

void renameExclusively(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    throw fileError(errno, "moved", from);
}

void syncFileSystems() {
  ::sync();
}

void createDirectoryExclusively(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) throw fileError(errno, "created", path);
  // mkdir honours the umask; the directory gets exactly the asked mode.
  if (::chmod(path.c_str(), mode) != 0) throw fileError(errno, "created", path);
}

std::optional<uid_t> ownerOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

std::optional<FileIdentity> identityOf(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0)
    return std::nullopt;
  const uint64_t birth =
      (info.stx_mask & STATX_BTIME) != 0
          ? static_cast<uint64_t>(info.stx_btime.tv_sec) * 1000000000u + info.stx_btime.tv_nsec
          : 0;
  return FileIdentity{static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)),
                      info.stx_ino, birth};
}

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

}  // namespace

bool isMountPoint(const fs::path& path) {
  const fs::path item = path.has_filename() ? path : path.parent_path();
  struct stat parent {};
  if (::stat(item.has_parent_path() ? item.parent_path().c_str() : ".", &parent) != 0)
    return errno == ENOTCONN;
  FileDescriptor fd(::open(item.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOTCONN;
  return isMountRoot(fd.get(), parent);
}

uid_t currentUserId() {
  return ::getuid();
}

namespace {

using DirectoryStream = std::unique_ptr<DIR, int (*)(DIR*)>;

// Adds the names of the stream, without "." and "..", to names; 0, or the errno of a failed read.
int readNames(DIR* stream, std::vector<std::string>& names) {
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(stream);
    if (entry == nullptr) return errno;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
}

// The names in the folder open at fd (any kind of descriptor); 0, or the errno of the failure.
int namesAt(int fd, std::vector<std::string>& names) {
  FileDescriptor listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return errno;
  DirectoryStream stream(::fdopendir(listing.get()), ::closedir);
  if (!stream) return errno;
  listing.release();
  return readNames(stream.get(), names);
}

}  // namespace

std::vector<std::string> directoryEntries(const fs::path& directory) {
  DirectoryStream stream(::opendir(directory.c_str()), ::closedir);
  if (!stream) throw fileError(errno, "opened", directory);
  std::vector<std::string> names;
  if (int error = readNames(stream.get(), names)) throw fileError(error, "read", directory);
  return names;
}

namespace {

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
  openUpOwnFolder(folder.get(), path);
  std::vector<std::string> names;
  if (int error = namesAt(folder.get(), names)) throw fileError(error, "removed", path);
  for (const std::string& child : names) removeAt(folder.get(), child, path / child);
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    throw fileError(errno, "removed", path);
}

}  // namespace

void removeRecursively(const fs::path& path) {
  const fs::path item = path.has_filename() ? path : path.parent_path();
  const fs::path parentPath = item.has_parent_path() ? item.parent_path() : fs::path(".");
  FileDescriptor parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    if (errno == ENOENT) return;
    throw fileError(errno, "removed", path);
  }
  removeAt(parent.get(), item.filename().string(), path);
}

namespace {

// Whether the item name in the folder parent (a descriptor, on device parentDevice) and all it
// holds could be removed by this process. A folder of this user that it may not read is opened
// up for the listing and given its mode back.
bool removableAt(int parent, const std::string& name, dev_t parentDevice) {
  struct statx info {};
  if (::statx(parent, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS,
              &info) != 0)
    return errno == ENOENT;
  const uid_t user = ::getuid();
  if (user != 0 && info.stx_uid != user) return false;
  const uint64_t refused = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_MOUNT_ROOT;
  if ((info.stx_attributes & info.stx_attributes_mask & refused) != 0) return false;
  const dev_t device = makedev(info.stx_dev_major, info.stx_dev_minor);
  if (device != parentDevice) return false;
  if (!S_ISDIR(info.stx_mode)) return true;
  FileDescriptor folder(
      ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return false;
  std::vector<std::string> names;
  const int error = namesAt(folder.get(), names);
  if (error != EACCES || info.stx_uid != user) {
    if (error != 0) return false;
    for (const std::string& child : names)
      if (!removableAt(folder.get(), child, device)) return false;
    return true;
  }
  // Opened up for the walk below it, then given its mode back.
  const std::string self = "/proc/self/fd/" + std::to_string(folder.get());
  const mode_t mode = info.stx_mode & 07777;
  if (::chmod(self.c_str(), mode | S_IRUSR | S_IXUSR) != 0) return false;
  names.clear();
  bool removable = namesAt(folder.get(), names) == 0;
  for (size_t i = 0; removable && i < names.size(); ++i)
    removable = removableAt(folder.get(), names[i], device);
  return ::chmod(self.c_str(), mode) == 0 && removable;
}

}  // namespace

bool isRemovableEntirely(const fs::path& path) {
  const fs::path item = path.has_filename() ? path : path.parent_path();
  const fs::path parentPath = item.has_parent_path() ? item.parent_path() : fs::path(".");
  FileDescriptor parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat parentInfo {};
  if (!parent.valid() || ::fstat(parent.get(), &parentInfo) != 0) return errno == ENOENT;
  return removableAt(parent.get(), item.filename().string(), parentInfo.st_dev);
}

bool removeEntirely(const fs::path& path) {
  if (!isRemovableEntirely(path)) return false;
  removeRecursively(path);
  return true;
}

void removeEmptyDirectory(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) throw fileError(errno, "removed", path);
}

void removeItem(const fs::path& path) {
  if (::remove(path.c_str()) != 0) throw fileError(errno, "removed", path);
}

bool itemExists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<bool> isSymbolicLink(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return S_ISLNK(info.st_mode);
}

bool isWritable(const fs::path& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace kiv::platform
