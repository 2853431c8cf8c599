#pragma once
#include <filesystem>

namespace kiv::platform {

// The path with "." and ".." removed lexically and no trailing separator; links are kept.
std::filesystem::path standardized(const std::filesystem::path& path);

// The path with every symbolic link in it resolved in order, as the kernel walks it (a ".."
// after a link leaves the link's target), dangling links included, then standardized;
// components that do not exist yet are appended unchanged. Empty when links form a loop.
std::filesystem::path resolvingSymlinks(const std::filesystem::path& path);

// True when the path reaches its item without passing through any symbolic link.
bool isFreeOfSymlinks(const std::filesystem::path& path);

// True when the path reaches its item without passing through a symbolic link below base (the
// home folder, or the folder holding the install folder). Links on the way to base itself are
// the system's layout (/home -> /var/home, an automounted home) and are followed when each lies
// in a folder only root can change; a link that someone else could have planted there, or a path
// outside base, falls back to isFreeOfSymlinks.
bool isFreeOfSymlinksBelow(const std::filesystem::path& path, const std::filesystem::path& base);

// The current user's home folder: HOME when set, else the user database.
std::filesystem::path homeDirectory();

// The user's data folder of the desktop: XDG_DATA_HOME when it is an absolute path, else
// ".local/share" in the home folder. Read on every call, never cached.
std::filesystem::path userDataDirectory();

// The user's temporary folder: TMPDIR when set, else /tmp.
std::filesystem::path temporaryDirectory();

}  // namespace kiv::platform
