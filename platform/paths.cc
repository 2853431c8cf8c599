/*
 * Path helpers: lexical normalization, symbolic-link resolution as far as the path exists, and
 * home and temporary directories taken from the environment with fixed fallbacks.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace kiv::platform {

namespace fs = std::filesystem;

fs::path standardized(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

fs::path resolvingSymlinks(const fs::path& path) {
  fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  // When weakly_canonical reports an error, the unresolved absolute path is returned, normalized.
  if (error) return standardized(absolute);
  return standardized(resolved);
}

bool isFreeOfSymlinks(const fs::path& path) {
  return resolvingSymlinks(path).string() == standardized(path).string();
}

fs::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // A sysconf result of -1 (no stated limit) falls back to a 16384-byte buffer.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return "/";
}

fs::path temporaryDirectory() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

}  // namespace kiv::platform
