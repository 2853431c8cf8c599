#pragma once
#include <cstdint>
#include <filesystem>

namespace kiv {

// Refuses at once what would fill the disk: throws the "diskSpace" InstallerFailure, naming the
// bytes needed and those free, when the file system holding folder has fewer than needed bytes
// free for this user; the platform's error when it cannot be asked.
void requireFreeSpace(const std::filesystem::path& folder, uint64_t needed);

}  // namespace kiv
