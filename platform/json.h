#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace kiv::platform {

using Json = nlohmann::json;

// Compact one-line JSON as the platform JSON writer produces it: no added whitespace, UTF-8,
// and every "/" inside a string written as "\/".
std::string serializeCompact(const Json& value);

}  // namespace kiv::platform
