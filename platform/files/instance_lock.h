#pragma once
#include <filesystem>

namespace kiv::platform {

// Opens the file read-write, create and no-follow with mode 0600, stores the descriptor (-1 when
// the open failed) and takes a non-blocking exclusive flock on it. True when the lock is held;
// the descriptor is never closed here, so the lock lasts until the process ends.
bool lockExclusivelyUntilExit(const std::filesystem::path& file, int& descriptor);

}  // namespace kiv::platform
