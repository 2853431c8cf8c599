/*
 * Writes line records under an exclusive non-blocking flock, so a process can tell a record whose
 * writer has ended from one still held. create makes a new file and locks it. claimAbandoned
 * reuses openUnheld, which lock files also rely on, to take over an ended writer's file. contents
 * reads it back with pread from offset 0.
 */
#include "platform/files/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/files.h"

namespace kiv::platform {

RecordFile RecordFile::create(const std::filesystem::path& path, mode_t mode) {
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) throw fileError(errno, "created", path);
  // The lock is taken right after creation, so another process's openUnheld finds the file held.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) throw fileError(errno, "locked", path);
  return RecordFile(path, std::move(fd));
}

FileDescriptor openUnheld(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting when a FIFO stands at the path.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::getuid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return FileDescriptor();
  return fd;
}

std::optional<RecordFile> RecordFile::claimAbandoned(const std::filesystem::path& path) {
  FileDescriptor fd = openUnheld(path);
  if (!fd.valid()) return std::nullopt;
  return RecordFile(path, std::move(fd));
}

RecordFile::RecordFile(std::filesystem::path path, FileDescriptor fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

void RecordFile::append(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  const ssize_t written = ::write(fd_.get(), text.data(), text.size());
  if (written < 0) throw fileError(errno, "written", path_);
  // A short write is reported as ENOSPC.
  if (static_cast<size_t>(written) != text.size()) throw fileError(ENOSPC, "written", path_);
}

std::string RecordFile::contents() const {
  std::string text(kLargest, '\0');
  size_t length = 0;
  // Reading stops at end of file or at kLargest bytes, whichever comes first.
  while (length < text.size()) {
    const ssize_t n =
        ::pread(fd_.get(), text.data() + length, text.size() - length, static_cast<off_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fileError(errno, "read", path_);
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  text.resize(length);
  return text;
}

}  // namespace kiv::platform
