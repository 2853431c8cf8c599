#pragma once

// Stops the process with a message when the condition is false, in every build: for broken
// invariants and illegal state changes, which are bugs, never for expected failures.
#define KIV_CHECK(condition, message) \
  ((condition) ? static_cast<void>(0) \
               : ::kiv::platform::checkFailed(#condition, message, __FILE__, __LINE__))

namespace kiv::platform {

// Writes "file:line: check failed: condition: message" to standard error and aborts.
[[noreturn]] void checkFailed(const char* condition, const char* message, const char* file,
                              int line) noexcept;

}  // namespace kiv::platform
