/*
 * Holds a non-blocking exclusive flock whose descriptor stays open, so the lock lasts until the
 * process exits.
 */
#include "platform/files/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

namespace kiv::platform {

bool lockExclusivelyUntilExit(const std::filesystem::path& file, int& descriptor) {
  descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  return descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace kiv::platform
