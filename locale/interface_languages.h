#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// One language of the interface.
struct InterfaceLanguage {
  std::string_view code;         // the catalog's code: "de", "zh-TW"
  std::string_view posixLocale;  // the locale glibc knows best for it: "de_DE"
  bool rightToLeft = false;      // written right to left
};

// The twenty interface languages, in the catalog's order.
std::span<const InterfaceLanguage> interfaceLanguages();

// The entry of a language code; none for a code outside the twenty.
const InterfaceLanguage* interfaceLanguage(std::string_view code);

// Whether the language (a code of the twenty) is written right to left: Arabic and Hebrew.
bool isRightToLeft(std::string_view code);

// The POSIX locales that speak the language, best first: the user's own locale when it speaks
// it, then the language's usual one. Empty for a code outside the twenty.
std::vector<std::string> posixLocales(std::string_view code);

// The system's description of errno in the language: glibc's own translation in the user's
// locale when that speaks the language, else in the language's usual locale; English for "en"
// and for codes outside the twenty. None when glibc has no translation for the language (as for
// Arabic and Hebrew) or neither locale is installed. Any thread.
std::optional<std::string> systemErrorText(int error, std::string_view code);

}  // namespace kiv
