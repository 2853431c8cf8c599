/*
 * Picks the interface language from the user's preferred language tags and loads the string
 * catalog from a bundled JSON resource. A missing or malformed catalog falls back to a built-in
 * two-entry English one. Language, direction and catalog are each computed once and kept for the
 * rest of the process.
 */
#include "locale/installer_locale.h"

#include <cctype>

#include "locale/interface_languages.h"
#include "platform/bundle.h"
#include "platform/files/files.h"
#include "platform/no_destructor.h"
#include "platform/text/json.h"
#include "platform/text/preferred_languages.h"

namespace kiv::InstallerLocale {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The tag trimmed, in lower case, with "-" for "_".
std::string lowered(std::string_view tag) {
  while (!tag.empty() && isSpace(tag.front())) tag.remove_prefix(1);
  while (!tag.empty() && isSpace(tag.back())) tag.remove_suffix(1);
  std::string text(tag);
  for (char& c : text) {
    // Passing the byte through unsigned char keeps std::tolower defined for bytes above 127.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '_') c = '-';
  }
  return text;
}

// The first non-empty piece between hyphens; empty when there is none.
std::string primarySubtag(const std::string& text) {
  size_t start = 0;
  // Leading and doubled hyphens are skipped: "-pt-br" yields "pt"; for "" or "--" start passes the
  // end and the result is empty.
  while (start <= text.size()) {
    size_t end = text.find('-', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) return text.substr(start, end - start);
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string normalize(std::string_view tag) {
  const std::string text = lowered(tag);
  // A tag matches whole or followed by a hyphen: "zh-hant-hk" becomes "zh-TW", while "zh-hantx"
  // falls through to the primary-subtag lookup.
  for (std::string_view traditional : {"zh-tw", "zh-hk", "zh-mo", "zh-hant"}) {
    if (text == traditional || (text.size() > traditional.size() && text.starts_with(traditional) &&
                                text[traditional.size()] == '-'))
      return "zh-TW";
  }
  const std::string first = primarySubtag(text);
  // The deprecated codes "in" and "iw" map to "id" and "he".
  if (first == "in") return "id";
  if (first == "iw") return "he";
  if (interfaceLanguage(first) != nullptr) return first;
  return "en";
}

std::string firstSpokenLanguage(const std::vector<std::string>& preferred) {
  for (const std::string& tag : preferred) {
    // normalize() says "en" for every language outside the twenty; English itself counts.
    const std::string code = normalize(tag);
    // A tag outside the interface languages also normalizes to "en", but is skipped because its
    // own primary subtag is not "en", so the next tag gets its turn.
    if (code != "en" || primarySubtag(lowered(tag)) == "en") return code;
  }
  return "en";
}

const std::string& language() {
  // Never destroyed, like the catalogs: a worker may still read them while the process ends.
  static platform::NoDestructor<const std::string> chosen(
      firstSpokenLanguage(platform::preferredLanguages()));
  return *chosen;
}

bool rightToLeft() {
  // Reads language() once, on first call.
  static const bool value = isRightToLeft(language());
  return value;
}

const Catalog& fallbackCatalog() {
  static platform::NoDestructor<const Catalog> fallback(
      Catalog{{"en",
               {{"incomplete", "Installation incomplete"},
                {"invalidPackage", "Invalid installer. Please download it again."}}}});
  return *fallback;
}

Catalog loadCatalog(const std::optional<std::filesystem::path>& file) {
  if (!file) return fallbackCatalog();
  try {
    platform::Json document = platform::Json::parse(platform::readFile(*file));
    if (!document.is_object()) return fallbackCatalog();
    Catalog loaded;
    for (const auto& [code, table] : document.items()) {
      // Any value of the wrong type discards the whole file, never yielding a partial catalog.
      if (!table.is_object()) return fallbackCatalog();
      auto& entries = loaded[code];
      for (const auto& [key, text] : table.items()) {
        if (!text.is_string()) return fallbackCatalog();
        entries[key] = text.get<std::string>();
      }
    }
    return loaded;
  } catch (const std::exception&) {  // an unreadable or malformed catalog
    return fallbackCatalog();
  }
}

const Catalog& catalog() {
  static platform::NoDestructor<const Catalog> loaded(
      loadCatalog(platform::Bundle::main().resource("installer-locales", "json")));
  return *loaded;
}

}  // namespace kiv::InstallerLocale
