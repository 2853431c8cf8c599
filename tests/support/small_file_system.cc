/*
 * Mounts a size-limited tmpfs (owner-only, no setuid or device files) on a created folder and
 * records either success or the strerror text of the failure.
 */
#include "tests/support/small_file_system.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace kiv::testing {

SmallFileSystem::SmallFileSystem(std::filesystem::path folder, uint64_t bytes)
    : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
    mounted_ = true;
  else
    why_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH detaches the mount even while files in it are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace kiv::testing
