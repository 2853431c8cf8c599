#pragma once
#include <cstdint>
#include <string>

namespace kiv::platform {

// A byte count as the desktop shows it ("2.1 MB"), with GLib's formatting.
std::string formatByteSize(uint64_t bytes);

}  // namespace kiv::platform
