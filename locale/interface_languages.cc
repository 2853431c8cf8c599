/*
 * Keeps the fixed table of interface languages and answers every query by a linear search of it
 * through interfaceLanguage(). A code outside the table therefore gives false, an empty locale
 * list or the untranslated error text.
 */
#include "locale/interface_languages.h"

#include <array>

#include "locale/installer_locale.h"
#include "platform/text/preferred_languages.h"
#include "platform/text/system_error_text.h"

namespace kiv {

namespace {

// Entries follow the catalog's order; the third field is set only for "ar" and "he".
constexpr std::array<InterfaceLanguage, 20> kLanguages = {{
    {"zh", "zh_CN"}, {"zh-TW", "zh_TW"},    {"en", "en_US"}, {"ja", "ja_JP"},       {"ko", "ko_KR"},
    {"fr", "fr_FR"}, {"de", "de_DE"},       {"es", "es_ES"}, {"th", "th_TH"},       {"id", "id_ID"},
    {"ru", "ru_RU"}, {"ar", "ar_EG", true}, {"pt", "pt_BR"}, {"it", "it_IT"},       {"pl", "pl_PL"},
    {"cs", "cs_CZ"}, {"nl", "nl_NL"},       {"ms", "ms_MY"}, {"he", "he_IL", true}, {"hi", "hi_IN"},
}};

}  // namespace

std::span<const InterfaceLanguage> interfaceLanguages() {
  return kLanguages;
}

const InterfaceLanguage* interfaceLanguage(std::string_view code) {
  for (const InterfaceLanguage& language : kLanguages)
    if (language.code == code) return &language;
  return nullptr;
}

bool isRightToLeft(std::string_view code) {
  const InterfaceLanguage* language = interfaceLanguage(code);
  return language != nullptr && language->rightToLeft;
}

std::vector<std::string> posixLocales(std::string_view code) {
  const InterfaceLanguage* language = interfaceLanguage(code);
  if (language == nullptr) return {};
  std::vector<std::string> locales;
  // The user's own locale first ("de_AT" for German, "zh_HK" for Traditional Chinese).
  const std::string own = platform::messagesLocaleName();
  // The user's own locale is kept only when its normalized language tag equals this entry's code,
  // and it goes before the table's locale.
  if (!own.empty() &&
      InstallerLocale::normalize(platform::languageTagFromLocaleName(own)) == language->code)
    locales.push_back(own);
  locales.emplace_back(language->posixLocale);
  return locales;
}

std::optional<std::string> systemErrorText(int error, std::string_view code) {
  // English and unknown codes get the untranslated text through an empty locale list; any other
  // code tries its locales in posixLocales() order.
  if (interfaceLanguage(code) == nullptr || code == "en")
    return platform::systemErrorText(error, {});
  return platform::translatedSystemErrorText(error, posixLocales(code));
}

}  // namespace kiv
