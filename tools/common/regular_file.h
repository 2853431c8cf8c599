#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace kiv::tools {

// Opens a regular file of a bundle for reading: never through a final link, never blocking on a
// pipe; anything but a regular file is refused. Returns the descriptor. Throws ToolError.
int openRegularFile(const std::filesystem::path& file);

// Reads a whole regular file (as openRegularFile) of at most limit bytes. Throws ToolError.
std::string readRegularFile(const std::filesystem::path& file, size_t limit);

}  // namespace kiv::tools
