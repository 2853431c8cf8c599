#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// A byte count as the interface shows it, in the interface language: its decimal separator and
// the desktop's units for it ("2.1 MB", "2,1 MB", "2,1 Mo"); in Arabic and Hebrew isolated from
// the sentence around it (first-strong isolate). Any thread.
std::string formattedSize(uint64_t bytes);
// The same in the given language (a code of the twenty).
std::string formattedSize(uint64_t bytes, std::string_view language);

// How long a download still takes, as the interface says it: "About 3 min left". Up to 55 s it
// counts in steps of 5 s, then in whole minutes, rounded up. Any thread.
std::string timeLeftText(std::chrono::seconds left);

}  // namespace kiv
