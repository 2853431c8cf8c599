#pragma once
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kiv::tools {

// A failure of a tool stand-in; main() prints it to standard error and exits non-zero.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A ToolError for errno after an operation on a path.
inline ToolError systemError(const std::string& operation, const std::filesystem::path& path,
                             int error = errno) {
  return ToolError(operation + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace kiv::tools
