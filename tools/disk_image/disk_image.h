#pragma once
#include <cstdint>
#include <filesystem>

namespace kiv::tools {

// The disk image: a squashfs file system (made by mksquashfs, readable by unsquashfs and any
// squashfs reader) followed by an integrity seal (tools/image_seal.h), mounted read-only
// through FUSE by squashfuse and detached with fusermount.

// Writes an image of the folder's contents. Throws ToolError.
void createDiskImage(const std::filesystem::path& sourceFolder, const std::filesystem::path& image);

// What this tool reads of an image itself, before any mount: the seal over the whole open file,
// then the squashfs magic of the file system it seals. Returns the file system's length.
// Throws ToolError.
uint64_t checkDiskImage(int fd, const std::filesystem::path& image);

// Checks the whole image against its seal and only then mounts it read-only at the mount point,
// which must be an empty folder or not exist yet (then it is made, mode 0700), and must not be
// or pass through a symbolic link. The image must be a regular file; the mounted file system
// is the one whose seal was checked. The mount is detached by itself if the process that asked
// for it ends first (tools/mount_guardian.h). Throws ToolError, leaving nothing mounted.
void attachDiskImage(const std::filesystem::path& image, const std::filesystem::path& mountPoint);

// Unmounts an image mounted at the mount point (also one whose attaching process or file
// system process is gone). The emptied mount point stays. Anything but such a mount is refused.
// Throws ToolError.
void detachDiskImage(const std::filesystem::path& mountPoint);

}  // namespace kiv::tools
