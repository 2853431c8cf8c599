// The string catalog file and L: the file as the launch loads it, then lookups in it.
// Input: a language tag, a key and tab-separated arguments on the first three lines, then the
// catalog file.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "locale/installer_locale.h"
#include "locale/localized.h"

namespace {

constexpr std::array<std::string_view, 20> kLanguages = {"zh", "en", "ja", "ko", "fr", "de",   "es",
                                                         "th", "id", "ru", "ar", "pt", "it",   "pl",
                                                         "cs", "nl", "ms", "he", "hi", "zh-TW"};
// Bounds the text a lookup can grow to: every placeholder of a long template may be replaced.
constexpr size_t kLongestArgument = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string language = kiv::InstallerLocale::normalize(kiv::fuzz::takeLine(input));
  KIV_FUZZ_CHECK(std::find(kLanguages.begin(), kLanguages.end(), language) != kLanguages.end());
  const std::string key(kiv::fuzz::takeLine(input));
  std::vector<std::string> arguments;
  for (std::string_view line = kiv::fuzz::takeLine(input); !line.empty();) {
    const size_t tab = line.find('\t');
    arguments.emplace_back(line.substr(0, std::min(tab, kLongestArgument)));
    line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
  }

  const std::filesystem::path file = kiv::fuzz::scratchFolder() / "installer-locales.json";
  kiv::fuzz::writeFile(file, input);
  const kiv::Catalog catalog = kiv::InstallerLocale::loadCatalog(file);

  // A key the chosen language has comes back as its text when there is nothing to fill in.
  const std::string text = kiv::lookup(catalog, language, key);
  if (auto table = catalog.find(language); table != catalog.end())
    if (auto entry = table->second.find(key); entry != table->second.end())
      KIV_FUZZ_CHECK(text == entry->second);
  kiv::lookup(catalog, language, key, arguments);
  return 0;
}
