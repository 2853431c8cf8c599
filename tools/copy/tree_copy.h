#pragma once
#include <filesystem>

namespace kiv::tools {

// Copies a file tree, the files on a fixed pool of threads: symbolic links stay links, and modes
// and times are kept. When the destination is an existing directory, the source's contents are
// merged into it. Throws ToolError.
void copyTree(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace kiv::tools
