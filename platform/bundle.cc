/*
 * Finds the bundle's Resources folder once, from the executable's link in /proc, and answers
 * whether a named resource exists there.
 */
#include "platform/bundle.h"

#include <system_error>

namespace kiv::platform {

namespace fs = std::filesystem;

const Bundle& Bundle::main() {
  static const Bundle bundle = [] {
    std::error_code error;
    // On failure the path is empty, so resources become the relative path "Resources".
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return Bundle(executable.parent_path().parent_path() / "Resources");
  }();
  return bundle;
}

std::optional<fs::path> Bundle::resource(std::string_view name, std::string_view extension) const {
  fs::path candidate = resources_ / (std::string(name) + "." + std::string(extension));
  std::error_code error;
  if (fs::exists(candidate, error)) return candidate;
  return std::nullopt;
}

}  // namespace kiv::platform
