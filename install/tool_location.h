#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace kiv {

// Maps a tool path named by the installer ("/usr/bin/hdiutil", ...) to the program started.
using ToolLocation = std::function<std::filesystem::path(const std::string& toolPath)>;

// This build's mapping: the five system tools live in build_settings::kToolsDirectory under
// their own names; every other path is used unchanged.
std::filesystem::path standardToolLocation(const std::string& toolPath);

}  // namespace kiv
