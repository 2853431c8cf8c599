/*
 * Prints a failed check as one line to standard error, flushed before the process aborts.
 */
#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

namespace kiv::platform {

void checkFailed(const char* condition, const char* message, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kiv::platform
