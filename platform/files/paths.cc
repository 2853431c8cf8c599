#include "platform/files/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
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

namespace {

// A folder whose names only root can change: root's, writable by no group or other user.
bool isSystemFolder(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Walks the components in order, as the kernel does, replacing each symbolic link by its
// target, dangling ones included, so a link anywhere in the path always changes the result; a
// ".." applies to what the components before it resolved to, links included. A link is followed
// only when followsLink (if given) accepts the folder it lies in; empty for a refused link or a
// loop of links.
fs::path resolve(const fs::path& path, bool (*followsLink)(const fs::path& folder)) {
  const fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
  std::deque<std::string> pending;
  for (const auto& component : absolute.relative_path()) pending.push_back(component.string());
  fs::path resolved = "/";
  int linksFollowed = 0;
  while (!pending.empty()) {
    std::string component = std::move(pending.front());
    pending.pop_front();
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    fs::path candidate = resolved / component;
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      resolved = candidate;
      continue;
    }
    if (followsLink != nullptr && !followsLink(resolved)) return {};
    if (++linksFollowed > 40) return {};  // a loop of links resolves to nothing
    std::error_code error;
    fs::path target = fs::read_symlink(candidate, error);
    if (error) {
      resolved = candidate;
      continue;
    }
    if (target.is_absolute()) resolved = "/";
    std::vector<std::string> parts;
    for (const auto& part : target.relative_path()) parts.push_back(part.string());
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return standardized(resolved);
}

}  // namespace

fs::path resolvingSymlinks(const fs::path& path) {
  return resolve(path, nullptr);
}

bool isFreeOfSymlinks(const fs::path& path) {
  return resolvingSymlinks(path).string() == standardized(path).string();
}

bool isFreeOfSymlinksBelow(const fs::path& path, const fs::path& base) {
  const fs::path top = standardized(base);
  const fs::path relative = standardized(path).lexically_relative(top);
  if (relative.empty() || *relative.begin() == "..") return isFreeOfSymlinks(path);
  const fs::path resolvedTop = resolve(top, isSystemFolder);
  if (resolvedTop.empty()) return isFreeOfSymlinks(path);
  return resolvingSymlinks(path).string() == standardized(resolvedTop / relative).string();
}

fs::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return "/";
}

fs::path userDataDirectory() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') return data;
  return homeDirectory() / ".local/share";
}

fs::path temporaryDirectory() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

}  // namespace kiv::platform
