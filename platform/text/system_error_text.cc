#include "platform/text/system_error_text.h"

#include <libintl.h>
#include <locale.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/no_destructor.h"

namespace kiv::platform {

namespace {

// "de_AT.ISO-8859-1@euro" as "de_AT"; empty for C and POSIX.
std::string languageAndTerritory(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return std::string(name);
}

// glibc's message catalogue for that locale name or its language is installed.
bool hasLibcTranslation(const std::string& name) {
  const char* folder = ::bindtextdomain("libc", nullptr);
  if (!folder) return false;
  for (const std::string& candidate : {name, name.substr(0, name.find('_'))})
    if (::access((std::string(folder) + "/" + candidate + "/LC_MESSAGES/libc.mo").c_str(), R_OK) ==
        0)
      return true;
  return false;
}

// Messages and character set (UTF-8) of the locale; none when it is not installed or glibc has
// no translation for it.
locale_t openLocale(const std::string& name) {
  if (name.empty() || !hasLibcTranslation(name)) return static_cast<locale_t>(nullptr);
  return ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, (name + ".UTF-8").c_str(),
                     static_cast<locale_t>(nullptr));
}

// Opened once per name and kept for the process's life.
locale_t localeFor(const std::string& name) {
  struct Cache {
    std::mutex mutex;
    std::map<std::string, locale_t, std::less<>> locales;
  };
  static NoDestructor<Cache> cache;
  std::lock_guard lock(cache->mutex);
  auto found = cache->locales.find(name);
  if (found == cache->locales.end()) found = cache->locales.emplace(name, openLocale(name)).first;
  return found->second;
}

locale_t englishLocale() {
  static const locale_t english = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return english;
}

}  // namespace

std::optional<std::string> translatedSystemErrorText(int error,
                                                     const std::vector<std::string>& localeNames) {
  for (const std::string& name : localeNames)
    if (locale_t locale = localeFor(name)) return ::strerror_l(error, locale);
  return std::nullopt;
}

std::string systemErrorText(int error, const std::vector<std::string>& localeNames) {
  if (auto translated = translatedSystemErrorText(error, localeNames)) return *translated;
  return ::strerror_l(error, englishLocale());
}

std::string messagesLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return languageAndTerritory(value);
  }
  return {};
}

}  // namespace kiv::platform
