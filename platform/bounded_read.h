#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kiv::platform {

// Reads a small regular file through one descriptor opened without following a final link and
// without blocking. Empty when the item is a symbolic link, not a regular file, or longer than
// maximumSize (by its size or by what is read); throws std::system_error for other failures.
std::optional<std::string> readRegularFileNoFollow(const std::filesystem::path& path,
                                                   std::size_t maximumSize);

}  // namespace kiv::platform
