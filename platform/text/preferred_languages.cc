/*
 * Turns locale environment variables into language tags: every entry of a non-empty LANGUAGE,
 * otherwise the first non-empty of LC_ALL, LC_MESSAGES and LANG. Each name is cut at its codeset
 * or modifier, and C and POSIX are dropped.
 */
#include "platform/text/preferred_languages.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace kiv::platform {

std::string languageTagFromLocaleName(const std::string& name) {
  // When the name has neither "." nor "@", find_first_of gives npos and substr keeps the whole
  // name.
  std::string tag = name.substr(0, name.find_first_of(".@"));
  if (tag == "C" || tag == "POSIX") return {};
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> names;
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string_view list(language);
    while (!list.empty()) {
      const size_t colon = list.find(':');
      // An empty entry such as the middle of "de::fr" gives an empty name, which yields no tag.
      names.emplace_back(list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  } else {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* value = std::getenv(variable); value && *value) {
        names.emplace_back(value);
        break;
      }
    }
  }
  std::vector<std::string> tags;
  for (const auto& name : names)
    if (std::string tag = languageTagFromLocaleName(name); !tag.empty()) tags.push_back(tag);
  return tags;
}

}  // namespace kiv::platform
