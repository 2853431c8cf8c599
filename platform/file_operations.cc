/*
 * Thin wrappers over POSIX and Linux file calls. The actions turn each failure into a FileError
 * naming the operation and path, while the queries report failure as false or an empty optional
 * instead of throwing.
 */
#include "platform/file_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/file_descriptor.h"
#include "platform/files.h"

namespace kiv::platform {

namespace fs = std::filesystem;

void renameExchanging(const fs::path& first, const fs::path& second) {
  // RENAME_EXCHANGE swaps the two names atomically. Both must exist, and any error names the first
  // path.
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
    throw fileError(errno, "moved", first);
}

void renameExclusively(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE fails with EEXIST rather than replacing an existing to.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    throw fileError(errno, "moved", from);
}

void syncFileSystems() {
  ::sync();
}

void createDirectoryExclusively(const fs::path& path, mode_t mode) {
  // mkdir fails on an existing item, which is what makes the creation exclusive.
  if (::mkdir(path.c_str(), mode) != 0) throw fileError(errno, "created", path);
  // mkdir honours the umask; the directory gets exactly the asked mode.
  if (::chmod(path.c_str(), mode) != 0) throw fileError(errno, "created", path);
}

std::optional<uid_t> ownerOf(const fs::path& path) {
  struct stat info {};
  // lstat reads the owner of a link itself, not of its target; any failure gives no owner.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

uid_t currentUserId() {
  return ::getuid();
}

std::vector<std::string> directoryEntries(const fs::path& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
  if (!stream) throw fileError(errno, "opened", directory);
  std::vector<std::string> names;
  for (;;) {
    // errno is cleared before each readdir, since a null result means either the end (errno still
    // 0) or a read error.
    errno = 0;
    dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) throw fileError(errno, "read", directory);
      break;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

void removeRecursively(const fs::path& path) {
  std::error_code error;
  // A missing path is no error for remove_all, so this succeeds when nothing is there.
  fs::remove_all(path, error);
  if (error) throw fileError(error.value(), "removed", path);
}

void removeItem(const fs::path& path) {
  if (::remove(path.c_str()) != 0) throw fileError(errno, "removed", path);
}

bool itemExists(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a dangling link counts as absent.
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
