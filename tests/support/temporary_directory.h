#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::testing {

// A fresh folder under the system temporary folder, removed with everything in it at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Writes text to a file, creating its parent folders.
void writeText(const std::filesystem::path& file, const std::string& text);

// The names of the items in a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

// The octal permission bits of an item (without following a final link).
unsigned permissionsOf(const std::filesystem::path& path);

}  // namespace kiv::testing
