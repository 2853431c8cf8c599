#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::platform {

// How a child process ended and what it wrote to standard output.
struct ProcessResult {
  int exitStatus = -1;  // the exit code, or -1 when a signal ended the process
  std::string output;
};

// Starts the executable at an absolute path with the arguments (no shell, no search path),
// standard output captured, standard error to /dev/null, standard input inherited, and waits
// for it to end. A launch failure throws std::system_error.
ProcessResult runProcess(const std::filesystem::path& executable,
                         const std::vector<std::string>& arguments);

}  // namespace kiv::platform
