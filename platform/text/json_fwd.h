#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kiv::platform {

// The JSON value by name only: headers use this one, sources that build or read values include
// platform/json.h.
using Json = nlohmann::json;

// Compact one-line JSON as the platform JSON writer produces it: no added whitespace, UTF-8,
// and every "/" inside a string written as "\/".
std::string serializeCompact(const Json& value);

}  // namespace kiv::platform
