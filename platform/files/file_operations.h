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

// The identity of the item name in the folder open at directory (or AT_FDCWD), or with an empty
// name of the item open at directory itself; a final link is not followed. Nothing when
// unreadable.
std::optional<FileIdentity> identityAt(int directory, const std::string& name);

// The real user id of this process.
uid_t currentUserId();

// The names in a directory, hidden ones included, "." and ".." excluded.
// Throws std::system_error.
std::vector<std::string> directoryEntries(const std::filesystem::path& directory);

// Adds the names in the folder open at folder (any kind of descriptor), hidden ones included,
// "." and ".." excluded, to names; returns 0, or the errno of the failure.
int directoryEntriesAt(int folder, std::vector<std::string>& names);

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
