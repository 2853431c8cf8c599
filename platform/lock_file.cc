#include "platform/lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace kiv::platform {

LockFile LockFile::create(const std::filesystem::path& path, mode_t mode) {
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) throw fileError(errno, "locked", path);
  return LockFile(path, std::move(fd));
}

LockFile::LockFile(std::filesystem::path path, FileDescriptor fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

LockFile::~LockFile() {
  // A moved-from owner holds no descriptor and must not remove the file it no longer owns.
  if (!fd_.valid()) return;
  fd_.reset();
  ::unlink(path_.c_str());
}

}  // namespace kiv::platform
