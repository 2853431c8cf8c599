#pragma once
#include <string>
#include <string_view>

namespace kiv::platform {

// The system's description of errno ("Permission denied") in the interface language ("de",
// "zh-TW", "pt", ...): glibc's own translation when a locale of that language is installed and
// glibc has a translation for it, English otherwise. Any thread.
std::string systemErrorText(int error, std::string_view language);

}  // namespace kiv::platform
