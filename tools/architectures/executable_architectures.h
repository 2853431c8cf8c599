#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::tools {

// The processor architectures of an executable, read from its header: ELF, Mach-O (thin, 32
// and 64 bit, either byte order) and fat Mach-O. Names: "x86_64", "arm64", "arm64e", "i386",
// "arm". Throws ToolError for an unreadable file or an unknown format.
std::vector<std::string> executableArchitectures(const std::filesystem::path& executable);

}  // namespace kiv::tools
