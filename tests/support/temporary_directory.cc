/*
 * Makes a fresh per-test folder under the system temporary folder and removes it with everything
 * in it, plus small file helpers for tests. mkdtemp replaces the XXXXXX with a unique suffix and
 * creates the folder with owner-only access.
 */
#include "tests/support/temporary_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kiv::testing {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
  // Resolved, so tests that refuse symbolic links accept it.
  std::string pattern = (fs::canonical(fs::temp_directory_path()) / "kiv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Errors go into error, so the destructor never throws; the walk stops at the first error.
TemporaryDirectory::~TemporaryDirectory() {
  std::error_code error;
  // Read-only copies would stop the removal; give write access back first.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Symbolic links are skipped so the permission change never reaches a target outside the
    // folder.
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned permissionsOf(const fs::path& path) {
  struct stat info {};
  // Returns 0 when the item cannot be read; the mask drops the file type bits and keeps setuid,
  // setgid, sticky and rwx.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace kiv::testing
