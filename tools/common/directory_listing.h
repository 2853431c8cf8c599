#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::tools {

// The names of a directory's items, without "." and "..", sorted. Throws ToolError.
std::vector<std::string> namesIn(const std::filesystem::path& directory);

}  // namespace kiv::tools
