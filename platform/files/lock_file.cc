#include "platform/files/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/files/files.h"
#include "platform/files/record_file.h"

namespace kiv::platform {

namespace {

FileDescriptor createExclusively(const std::filesystem::path& path, mode_t mode) {
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) throw fileError(errno, "locked", path);
  // Advisory only: a file system without flock still has the exclusive creation.
  ::flock(fd.get(), LOCK_EX | LOCK_NB);
  return fd;
}

// The lock file at path, open and flocked, when it is abandoned: nobody holds it (see
// openUnheld) and it is untouched for at least age, or its time lies in the future (the clock
// was set back since). Otherwise the descriptor is invalid.
FileDescriptor openAbandoned(const std::filesystem::path& path, std::chrono::seconds age) {
  FileDescriptor fd = openUnheld(path);
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) return FileDescriptor();
  const time_t now = ::time(nullptr);
  const bool young =
      opened.st_mtime <= now && now - opened.st_mtime < static_cast<time_t>(age.count());
  return young ? FileDescriptor() : std::move(fd);
}

// Removes the abandoned lock file at path, unless another one has replaced it meanwhile. The
// flock is held until then, so whoever opens it next sees it taken.
void removeAbandoned(const std::filesystem::path& path, std::chrono::seconds age) {
  FileDescriptor fd = openAbandoned(path, age);
  struct stat opened {
  }, current{};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || ::lstat(path.c_str(), &current) != 0 ||
      current.st_dev != opened.st_dev || current.st_ino != opened.st_ino)
    return;
  ::unlink(path.c_str());
}

}  // namespace

LockFile LockFile::create(const std::filesystem::path& path, mode_t mode,
                          std::optional<std::chrono::seconds> reclaimAfter) {
  try {
    return LockFile(path, createExclusively(path, mode));
  } catch (const std::system_error& error) {
    if (!reclaimAfter || error.code() != std::errc::file_exists) throw;
  }
  removeAbandoned(path, *reclaimAfter);
  return LockFile(path, createExclusively(path, mode));
}

LockFile::LockFile(std::filesystem::path path, FileDescriptor fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

LockFile::~LockFile() {
  // A moved-from owner holds no descriptor and must not remove the file it no longer owns.
  if (!fd_.valid()) return;
  // Removed while still flocked: released first, it could be reclaimed as abandoned and replaced
  // by a new holder's file, which the unlink would then delete.
  ::unlink(path_.c_str());
  fd_.reset();
}

}  // namespace kiv::platform
