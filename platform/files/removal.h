#pragma once
#include <filesystem>
#include <vector>

#include "platform/files/file_operations.h"

namespace kiv::platform {

// Whether the item itself is the root of a mount, or a mount whose file system no longer
// answers; false when nothing is there.
bool isMountPoint(const std::filesystem::path& path);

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

// How removeChecked ended.
enum class CheckedRemoval {
  removed,     // the folder and all it held are gone, or nothing stood at the path
  notTheItem,  // what stands at the path is no folder identified; it was not touched
  keptWhole,   // the folder holds what this process may not remove; nothing of it was removed
};

// Removes the folder at path, as a whole (as removeEntirely), only when it is one of the
// identified items, whatever someone else renames in its parent folder meanwhile: the folder is
// opened once and its identity checked on that descriptor; everything below it is removed
// through it, never through a name in the parent again. Its own name goes last, by rmdir, and
// only while it still names the folder emptied. A removal a kill interrupted finishes when called
// again with the same identities. Throws std::system_error; what was not removed then stays.
CheckedRemoval removeChecked(const std::filesystem::path& path,
                             const std::vector<FileIdentity>& identities);

}  // namespace kiv::platform
