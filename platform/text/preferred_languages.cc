#include "platform/text/preferred_languages.h"

#include <algorithm>
#include <cstdlib>

namespace kiv::platform {

std::string languageTagFromLocaleName(const std::string& name) {
  std::string tag = name.substr(0, name.find_first_of(".@"));
  if (tag == "C" || tag == "POSIX") return {};
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::vector<std::string> preferredLanguages() {
  std::string first;
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string list(language);
    first = list.substr(0, list.find(':'));
  } else {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* value = std::getenv(variable); value && *value) {
        first = value;
        break;
      }
    }
  }
  std::string tag = languageTagFromLocaleName(first);
  if (tag.empty()) return {};
  return {tag};
}

}  // namespace kiv::platform
