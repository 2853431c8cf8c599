#pragma once
#include <cstdint>
#include <filesystem>

namespace kiv::platform {

// The free space and allocation unit of the file system that holds a path.
struct FileSystemSpace {
  uint64_t available = 0;  // bytes this user may still write
  uint64_t blockSize = 0;  // the unit in which files take space
};

// Asks the file system that holds path (statvfs); throws std::system_error.
FileSystemSpace fileSystemSpace(const std::filesystem::path& path);

// The space a copy of the tree takes where files are allocated in units of blockSize: every
// file's size rounded up to it, one unit for each folder and link; links are not followed.
// Throws std::system_error when a part of the tree cannot be read.
uint64_t treeSize(const std::filesystem::path& root, uint64_t blockSize);

}  // namespace kiv::platform
