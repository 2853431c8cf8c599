#include "platform/system_error_text.h"

#include <libintl.h>
#include <locale.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/no_destructor.h"

namespace kiv::platform {

namespace {

// The locale glibc knows best for each interface language.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kDefaultLocales = {{
    {"en", "en_US"}, {"zh", "zh_CN"}, {"zh-TW", "zh_TW"}, {"ja", "ja_JP"}, {"ko", "ko_KR"},
    {"fr", "fr_FR"}, {"de", "de_DE"}, {"es", "es_ES"},    {"th", "th_TH"}, {"id", "id_ID"},
    {"ru", "ru_RU"}, {"ar", "ar_EG"}, {"pt", "pt_BR"},    {"it", "it_IT"}, {"pl", "pl_PL"},
    {"cs", "cs_CZ"}, {"nl", "nl_NL"}, {"ms", "ms_MY"},    {"he", "he_IL"}, {"hi", "hi_IN"},
}};

// "de_AT.ISO-8859-1@euro" as "de_AT"; empty for C and POSIX.
std::string languageAndTerritory(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return std::string(name);
}

// Whether a locale name ("zh_HK", "de") speaks the interface language.
bool speaks(std::string_view name, std::string_view language) {
  const std::string_view code = name.substr(0, name.find('_'));
  if (language == "zh-TW")
    return code == "zh" &&
           (name.starts_with("zh_TW") || name.starts_with("zh_HK") || name.starts_with("zh_MO"));
  if (language == "zh") return code == "zh" && !speaks(name, "zh-TW");
  if (language == "he") return code == "he" || code == "iw";
  if (language == "id") return code == "id" || code == "in";
  return code == language;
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

// Messages and character set (UTF-8) of the language: the user's own locale when it speaks it,
// otherwise the language's usual one; none when not installed or not translated.
locale_t openLocale(std::string_view language) {
  std::vector<std::string> names;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string own = languageAndTerritory(value);
    if (!own.empty() && speaks(own, language)) names.push_back(own);
    break;
  }
  for (const auto& [code, name] : kDefaultLocales)
    if (code == language) names.emplace_back(name);
  for (const auto& name : names) {
    if (!hasLibcTranslation(name)) continue;
    if (locale_t opened = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, (name + ".UTF-8").c_str(),
                                      static_cast<locale_t>(nullptr)))
      return opened;
  }
  return static_cast<locale_t>(nullptr);
}

// Opened once per language and kept for the process's life.
locale_t localeFor(std::string_view language) {
  struct Cache {
    std::mutex mutex;
    std::map<std::string, locale_t, std::less<>> locales;
  };
  static NoDestructor<Cache> cache;
  std::lock_guard lock(cache->mutex);
  auto found = cache->locales.find(language);
  if (found == cache->locales.end())
    found = cache->locales.emplace(std::string(language), openLocale(language)).first;
  return found->second;
}

locale_t englishLocale() {
  static const locale_t english = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return english;
}

}  // namespace

std::string systemErrorText(int error, std::string_view language) {
  locale_t locale = language == "en" ? static_cast<locale_t>(nullptr) : localeFor(language);
  if (!locale) locale = englishLocale();
  return ::strerror_l(error, locale);
}

}  // namespace kiv::platform
