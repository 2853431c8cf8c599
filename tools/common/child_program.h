#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::tools {

// The first executable file called name in the folders of PATH (a default search path when
// PATH is unset), or nothing.
std::optional<std::filesystem::path> findProgram(const std::string& name);

// The descriptor number a file handed to a child program has there.
inline constexpr int kPassedDescriptor = 3;

// Runs the program with the arguments and waits for it: standard input and output from and to
// /dev/null, standard error inherited, passed (when given) as kPassedDescriptor, and no other
// descriptor. Returns the exit code, or -1 when a signal ended it. Throws ToolError when it
// cannot start.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               std::optional<int> passed = std::nullopt);

}  // namespace kiv::tools
