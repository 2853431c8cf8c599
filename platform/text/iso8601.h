#pragma once
#include <chrono>
#include <string>

namespace kiv::platform {

// ISO 8601 internet date-time in UTC with milliseconds: "2026-12-12T13:20:43.123Z".
std::string iso8601WithMilliseconds(std::chrono::system_clock::time_point time);

}  // namespace kiv::platform
