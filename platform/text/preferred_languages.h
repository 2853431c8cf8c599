#pragma once
#include <string>
#include <vector>

namespace kiv::platform {

// The user's preferred languages as language tags, most preferred first: every entry of
// LANGUAGE, else the first of LC_ALL, LC_MESSAGES and LANG that is set. "C" and "POSIX" mean
// no preference.
std::vector<std::string> preferredLanguages();

// A POSIX locale name ("pt_BR.UTF-8@euro") as a language tag ("pt-BR"); empty for C and POSIX.
std::string languageTagFromLocaleName(const std::string& name);

}  // namespace kiv::platform
