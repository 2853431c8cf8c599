#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::platform {

// A byte count as the desktop shows it ("2.1 MB"), with GLib's formatting, in the first of the
// POSIX locales ("de_DE") that is installed: its decimal separator, and GLib's translated units
// where GLib has them ("2,1 GB", "61,5 Ko"). The C locale's form when none is. Any thread.
std::string formatByteSize(uint64_t bytes, const std::vector<std::string>& localeNames = {});

}  // namespace kiv::platform
