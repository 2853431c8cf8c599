#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Language code → (catalog key → text).
using Catalog = std::map<std::string, std::map<std::string, std::string>>;

// The interface language, its writing direction and the string catalog, each chosen once per
// process on first use and immutable afterwards.
namespace InstallerLocale {

// A language tag ("zh-Hant-HK", " PT_br ") as one of the twenty language codes; "en" otherwise.
std::string normalize(std::string_view tag);

// The first of the preferred languages (tags, most preferred first) that the interface
// speaks, normalized; "en" when it speaks none of them.
std::string firstSpokenLanguage(const std::vector<std::string>& preferred);

const std::string& language();
bool rightToLeft();
const Catalog& catalog();

// The catalog in the file, or the two-entry fallback when the file is missing, unreadable or
// not an object of objects of strings.
Catalog loadCatalog(const std::optional<std::filesystem::path>& file);

// The built-in catalog used when the shipped one cannot be.
const Catalog& fallbackCatalog();

}  // namespace InstallerLocale
}  // namespace kiv
