#include "platform/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.h"
#include "platform/files.h"

namespace kiv::platform {

std::optional<std::string> readRegularFileNoFollow(const std::filesystem::path& path,
                                                   std::size_t maximumSize) {
  // O_NONBLOCK keeps a FIFO or device in place of the file from holding the caller at open.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) return std::nullopt;  // the final component is a symbolic link
    throw fileError(errno, "opened", path);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw fileError(errno, "read", path);
  if (!S_ISREG(info.st_mode) || static_cast<unsigned long long>(info.st_size) > maximumSize)
    return std::nullopt;
  // One byte past the limit shows a file that grew after fstat.
  std::string content(maximumSize + 1, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, "read", path);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > maximumSize) return std::nullopt;
  content.resize(filled);
  return content;
}

}  // namespace kiv::platform
