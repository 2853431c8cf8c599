#include "platform/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

#include "platform/files/files.h"

namespace kiv::platform {

OutputFile::OutputFile(const std::filesystem::path& path, int64_t cachedBytes)
    : path_(path),
      fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)),
      cachedBytes_(cachedBytes) {
  if (!fd_.valid()) throw fileError(errno, "opened", path_);
}

int64_t OutputFile::defaultCachedBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  int64_t kibibytes = 0;
  std::string unit;
  while (meminfo >> name >> kibibytes >> unit)
    if (name == "MemAvailable:") return kibibytes / 2 * 1024;
  return 0;  // unknown: nothing is kept, as on a machine short of memory
}

void OutputFile::createExclusively(const std::filesystem::path& path, mode_t mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) throw fileError(errno, "created", path);
  // The file is this call's own from here: a failure takes it away again.
  if (::fchmod(fd.get(), mode) != 0 || ::close(fd.release()) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    throw fileError(error, "created", path);
  }
}

int64_t OutputFile::seekToEnd() {
  off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) throw fileError(errno, "read", path_);
  restartWriteBack(end);
  return end;
}

void OutputFile::truncate(int64_t length) {
  if (::ftruncate(fd_.get(), length) != 0 || ::lseek(fd_.get(), length, SEEK_SET) < 0)
    throw fileError(errno, "saved", path_);
  restartWriteBack(length);
}

void OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), std::min(bytes.size(), kWritePiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, "saved", path_);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset_ += n;
  }
  if (offset_ - writeBackStart_ >= kWriteBackStep) writeBack();
}

// Both calls are advice: write-back started here reports its errors to synchronize(), since
// SYNC_FILE_RANGE_WRITE alone does not consume them, and dropping skips pages not yet clean
// (a later step drops them).
void OutputFile::writeBack() {
  ::sync_file_range(fd_.get(), writeBackStart_, offset_ - writeBackStart_, SYNC_FILE_RANGE_WRITE);
  const int64_t dropFrom = std::max(writtenFrom_, cachedBytes_);
  if (writeBackStart_ > dropFrom)
    ::posix_fadvise(fd_.get(), dropFrom, writeBackStart_ - dropFrom, POSIX_FADV_DONTNEED);
  writeBackStart_ = offset_;
}

void OutputFile::restartWriteBack(int64_t offset) {
  offset_ = offset;
  writtenFrom_ = offset;
  writeBackStart_ = offset;
}

void OutputFile::synchronize() {
  if (::fsync(fd_.get()) != 0) throw fileError(errno, "saved", path_);
}

void OutputFile::close() {
  if (::close(fd_.release()) != 0) throw fileError(errno, "saved", path_);
}

}  // namespace kiv::platform
