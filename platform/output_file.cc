/*
 * Wraps one write descriptor on a file. Each operation throws fileError carrying the path and
 * errno. close releases the descriptor before closing it, so the handle is spent even when closing
 * fails.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace kiv::platform {

OutputFile::OutputFile(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)) {
  if (!fd_.valid()) throw fileError(errno, "opened", path_);
}

void OutputFile::createExclusively(const std::filesystem::path& path, mode_t mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  // fchmod sets the exact mode after open, because open's mode is reduced by the process umask. If
  // fchmod fails, FileDescriptor still closes the new file when the throw leaves this scope.
  if (!fd.valid() || ::fchmod(fd.get(), mode) != 0) throw fileError(errno, "created", path);
  if (::close(fd.release()) != 0) throw fileError(errno, "created", path);
}

int64_t OutputFile::seekToEnd() {
  off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) throw fileError(errno, "read", path_);
  return end;
}

void OutputFile::truncate(int64_t length) {
  if (::ftruncate(fd_.get(), length) != 0 || ::lseek(fd_.get(), length, SEEK_SET) < 0)
    throw fileError(errno, "saved", path_);
}

void OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write returns fewer bytes than asked. The loop drops the written prefix and writes
    // the rest, and it repeats a call that a signal interrupted.
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, "saved", path_);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void OutputFile::synchronize() {
  if (::fsync(fd_.get()) != 0) throw fileError(errno, "saved", path_);
}

void OutputFile::close() {
  if (::close(fd_.release()) != 0) throw fileError(errno, "saved", path_);
}

}  // namespace kiv::platform
