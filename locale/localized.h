#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "locale/installer_locale.h"

namespace kiv {

// The catalog text for key in language, falling back to "en" and then to the key itself, with
// every "{i}" replaced by the i-th argument. Never fails.
std::string lookup(const Catalog& catalog, const std::string& language, std::string_view key,
                   const std::vector<std::string>& arguments = {});

// lookup() in the process's catalog and interface language.
std::string L(std::string_view key, std::initializer_list<std::string> arguments = {});

}  // namespace kiv
