#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/files/file_error.h"

namespace kiv::platform {

// Reads a whole file; throws std::system_error.
std::string readFile(const std::filesystem::path& path);

// Creates the directory (and, when asked, its missing parents) with the given mode for what is
// created. An existing directory is not an error. Throws std::system_error.
void createDirectory(const std::filesystem::path& path, mode_t mode, bool withIntermediates);

// Sets the POSIX permissions of an item; throws std::system_error.
void setPermissions(const std::filesystem::path& path, mode_t mode);

// Writes the bytes to a temporary file beside the target, then renames it over the target, so a
// reader sees the old file or the whole new one. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         mode_t mode = 0600);

// Removes the temporaries of writeFileAtomically(path) that a killed writer left beside path:
// only items of exactly that name form, regular files of this process's real user (links and
// anything else stay). For a caller that alone writes path, such as the holder of its lock.
// Failures are ignored: what cannot be removed stays for the next call.
void removeAbandonedTemporaries(const std::filesystem::path& path);

}  // namespace kiv::platform
