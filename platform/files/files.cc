/*
 * Reads whole files, creates directories with an exact mode, and replaces files atomically by
 * writing a randomly named temporary beside the target and renaming it over the target. The
 * temporary's name is "." plus the target's file name plus "." plus a UUID.
 * removeAbandonedTemporaries deletes leftovers by matching exactly that form, so temporaryPrefix,
 * isTemporaryName and writeFileAtomically must agree on it. Failures throw fileError with the
 * errno and a verb for the message.
 */
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/files/file_descriptor.h"
#include "platform/text/uuid.h"

namespace kiv::platform {

namespace fs = std::filesystem;

// Reads in 64 KiB chunks until read returns 0, retrying when a signal interrupts it.
std::string readFile(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw fileError(errno, "opened", path);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, "read", path);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

void createDirectory(const fs::path& path, mode_t mode, bool withIntermediates) {
  // Missing parents are created first, each with the same mode. For "a/b/c" with "a" missing, this
  // makes "a", then "a/b", then "a/b/c". The parent_path() != path test stops the recursion at
  // "/", whose parent is itself.
  if (withIntermediates && path.has_parent_path() && path.parent_path() != path) {
    struct stat info {};
    if (::stat(path.parent_path().c_str(), &info) != 0)
      createDirectory(path.parent_path(), mode, true);
  }
  if (::mkdir(path.c_str(), mode) == 0) {
    // mkdir honours the umask; the created directory gets exactly the asked mode.
    if (::chmod(path.c_str(), mode) != 0) throw fileError(errno, "created", path);
    return;
  }
  int error = errno;
  struct stat info {};
  // EEXIST is accepted only when a directory, reached by following links, stands at the path. This
  // also covers another creator winning a race; a file with that name still throws.
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  throw fileError(error, "created", path);
}

void setPermissions(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) throw fileError(errno, "changed", path);
}

namespace {

// writeFileAtomically's temporary for path: "." + its name + "." + a random UUID.
std::string temporaryPrefix(const fs::path& path) {
  return "." + path.filename().string() + ".";
}

bool isTemporaryName(std::string_view name, std::string_view prefix) {
  constexpr size_t kUuidLength = 36;
  // For "/x/conf" the prefix is ".conf.", so only names like
  // ".conf.aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee" match: the prefix plus 36 characters, with dashes
  // at positions 8, 13, 18 and 23 and hex digits elsewhere.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kUuidLength) return false;
  const std::string_view uuid = name.substr(prefix.size());
  for (size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    if (dash != (c == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(c))))
      return false;
  }
  return true;
}

}  // namespace

void removeAbandonedTemporaries(const fs::path& path) {
  FileDescriptor folder(
      ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Returns silently when the folder cannot be opened, including when its last component is a
  // symbolic link.
  if (!folder.valid()) return;
  // The listing gets a descriptor of its own; unlinkat works relative to the one held here.
  FileDescriptor copy(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  DIR* listing = copy.valid() ? ::fdopendir(copy.get()) : nullptr;
  if (listing == nullptr) return;
  copy.release();  // closedir closes it
  const std::string prefix = temporaryPrefix(path);
  const uid_t self = ::getuid();
  while (const dirent* entry = ::readdir(listing)) {
    struct stat info {};
    if (!isTemporaryName(entry->d_name, prefix) ||
        ::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != self)
      continue;
    ::unlinkat(folder.get(), entry->d_name, 0);
  }
  ::closedir(listing);
}

void writeFileAtomically(const fs::path& path, const std::string& bytes, mode_t mode) {
  // The temporary lies in the target's folder, so the rename stays on one file system.
  fs::path temporary = path.parent_path() / (temporaryPrefix(path) + randomUuid());
  FileDescriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) throw fileError(errno, "saved", path);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::unlink(temporary.c_str());
      throw fileError(error, "saved", path);
    }
    written += static_cast<size_t>(n);
  }
  // fsync runs before the rename so the data is on disk before the name points at it. close is
  // checked because it can report a write error. errno is saved before unlink, which could
  // overwrite it.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw fileError(error, "saved", path);
  }
}

}  // namespace kiv::platform
