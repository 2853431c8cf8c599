#pragma once
#include <exception>
#include <optional>
#include <string>

#include "locale/installer_locale.h"

namespace kiv {

// A system error said in the language: a file error as the catalog's sentence for its operation
// with the file's name and the system's own description (glibc's translation, else English);
// any other errno error with its system part translated likewise. None for other errors, and
// for a file error whose operation the catalog has no sentence for.
std::optional<std::string> localizedSystemError(const std::exception& error, const Catalog& catalog,
                                                const std::string& language);

}  // namespace kiv
