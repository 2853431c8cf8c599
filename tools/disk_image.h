#pragma once
#include <filesystem>

namespace kiv::tools {

// The stand-in disk image: a stream of entries (directory, file, link with mode and time, in an
// order where a folder comes before its contents) ending with the SHA-256 of all that precedes
// it, so a truncated or damaged image is refused.

// Writes an image of the folder's contents. Throws ToolError.
void createDiskImage(const std::filesystem::path& sourceFolder, const std::filesystem::path& image);

// Unpacks the image at a new mount point, with the recorded modes (the signature seals them), and
// marks it attached. A damaged
// image leaves nothing behind. Throws ToolError.
void attachDiskImage(const std::filesystem::path& image, const std::filesystem::path& mountPoint);

// Removes an attached mount point; anything not attached by attachDiskImage is refused.
// Throws ToolError.
void detachDiskImage(const std::filesystem::path& mountPoint);

}  // namespace kiv::tools
