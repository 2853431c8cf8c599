/*
 * Wraps POSIX and Linux file calls. The actions throw FileError, directoryEntriesAt returns the
 * errno instead, and the queries return false or an empty optional. identityAt reads a file's
 * identity, and identityOf passes a path through it relative to the working directory.
 */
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

std::optional<FileIdentity> identityAt(int directory, const std::string& name) {
  struct statx info {};
  // Links are not followed. An empty name, together with AT_EMPTY_PATH, describes the directory
  // descriptor itself.
  const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(directory, name.c_str(), flags, STATX_INO | STATX_BTIME, &info) != 0)
    return std::nullopt;
  // Birth time is in nanoseconds, or 0 where the file system does not report it. Together with the
  // device and inode, it tells a new file apart from an older one whose inode number it reuses.
  const uint64_t birth =
      (info.stx_mask & STATX_BTIME) != 0
          ? static_cast<uint64_t>(info.stx_btime.tv_sec) * 1000000000u + info.stx_btime.tv_nsec
          : 0;
  return FileIdentity{static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)),
                      info.stx_ino, birth};
}

std::optional<FileIdentity> identityOf(const fs::path& path) {
  return identityAt(AT_FDCWD, path.string());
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
    // errno was cleared before readdir, so it stays 0 at the end of the listing and is set only by
    // a failed read.
    if (entry == nullptr) return errno;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
}

}  // namespace

int directoryEntriesAt(int folder, std::vector<std::string>& names) {
  // A fresh descriptor for the same folder is opened because the stream takes ownership of the one
  // it gets, and closedir closes it; the caller's folder descriptor stays open.
  FileDescriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return errno;
  DirectoryStream stream(::fdopendir(listing.get()), ::closedir);
  if (!stream) return errno;
  // Released only after fdopendir succeeded, so the descriptor is closed exactly once: by
  // closedir, or by listing on failure.
  listing.release();
  return readNames(stream.get(), names);
}

std::vector<std::string> directoryEntries(const fs::path& directory) {
  DirectoryStream stream(::opendir(directory.c_str()), ::closedir);
  if (!stream) throw fileError(errno, "opened", directory);
  std::vector<std::string> names;
  if (int error = readNames(stream.get(), names)) throw fileError(error, "read", directory);
  return names;
}

void removeEmptyDirectory(const fs::path& path) {
  // rmdir refuses a folder that still holds entries.
  if (::rmdir(path.c_str()) != 0) throw fileError(errno, "removed", path);
}

void removeItem(const fs::path& path) {
  if (::remove(path.c_str()) != 0) throw fileError(errno, "removed", path);
}

// stat follows links, so a dangling link counts as absent.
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
