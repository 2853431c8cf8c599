/*
 * Formats byte counts with the language's POSIX locales, and turns the remaining time into catalog
 * text through L().
 */
#include "locale/size_text.h"

#include "locale/installer_locale.h"
#include "locale/interface_languages.h"
#include "locale/localized.h"
#include "platform/text/byte_size.h"

namespace kiv {

std::string formattedSize(uint64_t bytes) {
  return formattedSize(bytes, InstallerLocale::language());
}

std::string formattedSize(uint64_t bytes, std::string_view language) {
  const std::string size = platform::formatByteSize(bytes, posixLocales(language));
  // Isolated in a right-to-left sentence, so that "99.3 MB" keeps its number before its unit.
  if (isRightToLeft(language)) return "\u2068" + size + "\u2069";
  return size;
}

std::string timeLeftText(std::chrono::seconds left) {
  const long long seconds = std::max<long long>(left.count(), 1);
  // Rounds up to a multiple of 5: 12 s gives (12+4)/5*5 = 15. Zero or negative input is raised to
  // 1 and shows as 5.
  if (seconds <= 55) return L("timeLeftSeconds", {std::to_string((seconds + 4) / 5 * 5)});
  const long long minutes = (seconds + 59) / 60;
  if (minutes < 60) return L("timeLeftMinutes", {std::to_string(minutes)});
  // Minutes round up, so 3601 s gives 61 minutes, which reads as 1 hour and 1 minute.
  return L("timeLeftHours", {std::to_string(minutes / 60), std::to_string(minutes % 60)});
}

}  // namespace kiv
