/*
 * Opens and reads files while refusing anything other than a regular file. openRegularFile does
 * the opening and the type check and returns the raw descriptor. readRegularFile reads through
 * that descriptor up to a byte limit.
 */
#include "tools/common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/file_descriptor.h"
#include "tools/common/tool_error.h"

namespace kiv::tools {

int openRegularFile(const std::filesystem::path& file) {
  // O_NOFOLLOW makes the open fail on a final symbolic link, and O_NONBLOCK keeps it from waiting
  // on a FIFO that has no writer; the type is then checked on the opened descriptor, so the object
  // checked is the one that gets read.
  platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw systemError("open", file);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw systemError("stat", file);
  if (!S_ISREG(info.st_mode)) throw ToolError("not a regular file: " + file.string());
  // release hands ownership to the caller, who must close the descriptor.
  return fd.release();
}

std::string readRegularFile(const std::filesystem::path& file, size_t limit) {
  platform::FileDescriptor fd(openRegularFile(file));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("read", file);
    if (n == 0) break;
    // The limit is checked before appending: with limit 100 and 80 bytes held, a read of 30 gives
    // 110 and throws, while a file of exactly 100 bytes passes.
    if (content.size() + static_cast<size_t>(n) > limit)
      throw ToolError("file too large: " + file.string());
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace kiv::tools
