#pragma once
#include <string>

namespace kiv::platform {

// A random version-4 UUID in canonical 8-4-4-4-12 form, upper-case hexadecimal digits.
std::string randomUuid();

// The same, in lower case.
std::string randomLowercaseUuid();

}  // namespace kiv::platform
