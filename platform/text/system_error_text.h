#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kiv::platform {

// The system's description of errno ("Permission denied") in the first of the POSIX locales
// ("de_AT", "pt_BR") that is installed and that glibc has a translation for; English when none
// is, or the list is empty. Any thread.
std::string systemErrorText(int error, const std::vector<std::string>& localeNames);

// The same in the first of the locales with glibc's translation; none when no locale of the
// list has one. Any thread.
std::optional<std::string> translatedSystemErrorText(int error,
                                                     const std::vector<std::string>& localeNames);

// The user's own locale for messages as language and territory ("de_AT" of "de_AT.UTF-8"): the
// first of LC_ALL, LC_MESSAGES and LANG that is set; empty when that is C or POSIX, or none is.
std::string messagesLocaleName();

}  // namespace kiv::platform
