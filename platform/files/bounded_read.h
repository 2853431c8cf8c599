#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace kiv::platform {

// Whether a symbolic link in place of the file itself is followed or refused.
enum class FinalLink { follow, refuse };

// Reads a whole regular file of at most limit bytes through one non-blocking descriptor, so a
// pipe or device in its place never blocks and a large file is never read whole. Throws
// std::system_error: ELOOP for a refused link, EISDIR or EINVAL for an item that is no regular
// file, EFBIG past the limit, otherwise the open or read error.
std::string readRegularFile(const std::filesystem::path& path, std::size_t limit,
                            FinalLink finalLink = FinalLink::follow);

// True when readRegularFile refused the item itself: a link, no regular file, or too large.
bool isRefusedItem(const std::system_error& error);

}  // namespace kiv::platform
