#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::platform {

// Exchanges two existing names in one atomic step (renameat2 RENAME_EXCHANGE).
// Throws std::system_error.
void renameExchanging(const std::filesystem::path& first, const std::filesystem::path& second);

// Renames, failing when something exists at the destination (renameat2 RENAME_NOREPLACE).
// Throws std::system_error.
void renameExclusively(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes all file-system buffers.
void syncFileSystems();

// Creates one directory with exactly this mode; an existing item is an error.
// Throws std::system_error.
void createDirectoryExclusively(const std::filesystem::path& path, mode_t mode);

// The owner of the item itself (a final link is not followed), or nothing when unreadable.
std::optional<uid_t> ownerOf(const std::filesystem::path& path);

// Which item a path names: its file system, its number there and, as numbers are reused, its
// birth time in nanoseconds (0 where the file system keeps none).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t birth = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the item itself (a final link is not followed), or nothing when unreadable.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

// Whether the item itself is the root of a mount, or a mount whose file system no longer
// answers; false when nothing is there.
bool isMountPoint(const std::filesystem::path& path);

// The real user id of this process.
uid_t currentUserId();

// The names in a directory, hidden ones included, "." and ".." excluded.
// Throws std::system_error.
std::vector<std::string> directoryEntries(const std::filesystem::path& directory);

// Removes an item and, for a directory, everything in it; links are removed, never followed,
// and a mount met on the way is never entered (EBUSY). Folders this user owns get owner write
// permission back first; nothing missing is an error. Throws std::system_error.
void removeRecursively(const std::filesystem::path& path);

// Whether removeRecursively would remove the item and everything in it, checked before anything
// is removed: every item owned by this user (any owner for root), none the root of a mount, none
// immutable or append-only. Folders are read without being changed; true when nothing is there.
bool isRemovableEntirely(const std::filesystem::path& path);

// Removes the item as removeRecursively does when isRemovableEntirely says so, and otherwise
// leaves it whole and returns false. Throws std::system_error.
bool removeEntirely(const std::filesystem::path& path);

// Removes one file, link or empty directory. Throws std::system_error.
void removeItem(const std::filesystem::path& path);

// Removes a directory only when it is empty (rmdir). Throws std::system_error.
void removeEmptyDirectory(const std::filesystem::path& path);

// Whether something exists at the path, following links.
bool itemExists(const std::filesystem::path& path);

// Whether a directory exists at the path, following links.
bool isDirectory(const std::filesystem::path& path);

// Whether the item itself is a symbolic link; nothing when it cannot be examined.
std::optional<bool> isSymbolicLink(const std::filesystem::path& path);

// Whether the current user may write to the item (access W_OK).
bool isWritable(const std::filesystem::path& path);

}  // namespace kiv::platform
