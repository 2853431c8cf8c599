#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/files/file_descriptor.h"

namespace kiv::platform {

// A lock file created exclusively; removed by path and then closed when the owner ends. The
// owner also holds an flock on it, which the kernel drops when the owner's process dies, so a
// lock file left by a killed process can be told from one in use.
class LockFile {
 public:
  // Opens the path write-only, create, exclusive and no-follow with the mode; throws
  // std::system_error (above all EEXIST when another holder has it). No waiting. With
  // reclaimAfter, an existing lock file that is abandoned is removed and creation tried once
  // more: a regular file of this user, untouched for that long, that no process holds.
  static LockFile create(const std::filesystem::path& path, mode_t mode = 0600,
                         std::optional<std::chrono::seconds> reclaimAfter = std::nullopt);

  LockFile(LockFile&& other) noexcept = default;
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  LockFile(std::filesystem::path path, FileDescriptor fd);

  std::filesystem::path path_;
  FileDescriptor fd_;
};

}  // namespace kiv::platform
