#include "platform/files/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/file_descriptor.h"
#include "platform/files/files.h"

namespace kiv::platform {

std::string readRegularFile(const std::filesystem::path& path, std::size_t limit,
                            FinalLink finalLink) {
  // O_NONBLOCK keeps a FIFO or device in place of the file from holding the caller at open.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (finalLink == FinalLink::refuse) flags |= O_NOFOLLOW;
  FileDescriptor fd(::open(path.c_str(), flags));
  if (!fd.valid()) throw fileError(errno, "opened", path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw fileError(errno, "read", path);
  if (S_ISDIR(info.st_mode)) throw fileError(EISDIR, "opened", path);
  if (!S_ISREG(info.st_mode)) throw fileError(EINVAL, "opened", path);
  if (static_cast<unsigned long long>(info.st_size) > limit) throw fileError(EFBIG, "read", path);
  // Sized by the file, not by the limit; up to one byte past the limit shows a file that grew
  // after fstat.
  std::string content(std::min(static_cast<std::size_t>(info.st_size), limit) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled > limit) break;
      content.resize(std::min(limit, 2 * filled) + 1);
    }
    ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, "read", path);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limit) throw fileError(EFBIG, "read", path);
  content.resize(filled);
  return content;
}

bool isRefusedItem(const std::system_error& error) {
  if (error.code().category() != std::generic_category()) return false;
  const int code = error.code().value();
  return code == ELOOP || code == EISDIR || code == EINVAL || code == EFBIG;
}

}  // namespace kiv::platform
