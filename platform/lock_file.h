#pragma once
#include <sys/types.h>

#include <filesystem>

#include "platform/file_descriptor.h"

namespace kiv::platform {

// A lock file created exclusively; closed and then removed by path when the owner ends.
class LockFile {
 public:
  // Opens the path write-only, create, exclusive and no-follow with the mode; throws
  // std::system_error (above all EEXIST when another holder has it). No waiting, no retry.
  static LockFile create(const std::filesystem::path& path, mode_t mode = 0600);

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
