#pragma once
#include <cstdint>
#include <filesystem>

namespace kiv::tools {

// The integrity seal after a file-system image: the SHA-256 of every 4 MiB piece of the image,
// then a footer of a magic text, the image's length and the SHA-256 of that digest table. Tools
// that read the image by its own header ignore what follows it.

// Appends the seal to the image file at path. Throws ToolError.
void sealImage(const std::filesystem::path& image);

// Checks the seal of the open image file (a damaged, truncated or extended file fails), hashing
// its pieces on every core, and returns the length of the image before the seal. Throws
// ToolError.
uint64_t checkImageSeal(int fd, const std::filesystem::path& image);

}  // namespace kiv::tools
