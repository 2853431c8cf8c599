/*
 * Checks how the installer's interface language is derived and how its texts are found. normalize
 * maps a locale tag to one interface code, and language() picks the first entry of LANGUAGE the
 * interface speaks, once per process. lookup finds a text through the chosen language, then
 * English, then the key itself, and fills {N} placeholders in a single pass. loadCatalog replaces
 * any unusable file with the built-in fallback catalog. The last test reads the shipped catalog
 * from the source tree and holds every language to the same key set and placeholder rules.
 */
#include "locale/installer_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "locale/localized.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

// Tags are trimmed, and case and "_" versus "-" are ignored; empty leading subtags are skipped, so
// "--ja" gives ja. Chinese with the Hant script or an HK, MO or TW region becomes zh-TW only on an
// exact subtag, so "zh-twx" stays zh. The old codes iw and in become he and id, and any language
// the interface lacks, like an empty tag, gives en.
TEST(InstallerLocaleNormalize, Table) {
  struct Case {
    const char* tag;
    const char* code;
  } cases[] = {
      {"en-US", "en"},
      {" PT_br ", "pt"},
      {"\tfr\n", "fr"},
      {"zh-Hans-CN", "zh"},
      {"zh-Hant-HK", "zh-TW"},
      {"zh-Hant-TW", "zh-TW"},
      {"zh-HK", "zh-TW"},
      {"zh_MO", "zh-TW"},
      {"zh-TW", "zh-TW"},
      {"zh-hant", "zh-TW"},
      {"zh-twx", "zh"},
      {"zh-hantx", "zh"},
      {"iw-IL", "he"},
      {"in", "id"},
      {"nb-NO", "en"},
      {"fa", "en"},
      {"", "en"},
      {"-", "en"},
      {"--ja", "ja"},
      {"AR-eg", "ar"},
      {"hi-IN", "hi"},
      {"ms", "ms"},
      {"cs-CZ", "cs"},
  };
  // Streams the tag so a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(InstallerLocale::normalize(c.tag), c.code) << c.tag;
}

// The interface language is chosen once per process, so each case runs in a process of its own.
void expectLanguage(const char* preferred, const std::string& code, bool rightToLeft) {
  // The threadsafe style starts each child by running the test binary anew, so the language is
  // chosen from scratch there, with the LANGUAGE the child sets.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 0 only when both the code and the writing direction match; std::_Exit ends it
  // without running exit handlers or destructors.
  EXPECT_EXIT(
      {
        ::setenv("LANGUAGE", preferred, 1);
        const bool chosen =
            InstallerLocale::language() == code && InstallerLocale::rightToLeft() == rightToLeft;
        std::_Exit(chosen ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << preferred;
}

// The first entry of LANGUAGE that the interface speaks decides; English itself counts.
TEST(InstallerLocaleLanguage, ComesFromTheFirstSpokenPreferenceWithItsWritingDirection) {
  expectLanguage("zh_Hant_TW:en", "zh-TW", false);
  expectLanguage("ar_EG", "ar", true);
  expectLanguage("he", "he", true);
  expectLanguage("iw_IL", "he", true);
  // A preference the interface does not speak gives English, with English's direction rather than
  // that of the right-to-left preference.
  expectLanguage("fa_IR", "en", false);
  expectLanguage("pt_BR", "pt", false);
  expectLanguage("eo:de", "de", false);
  // fa and nb are passed over, so he_IL decides before de is reached, and the result is
  // right-to-left.
  expectLanguage("fa_IR:nb:he_IL:de", "he", true);
  expectLanguage("en_GB:de", "en", false);
  // When no entry is spoken, English is chosen.
  expectLanguage("eo:fa", "en", false);
}

// en holds every key used below, fr only one and de none, so each step of the fallback is
// exercised.
const Catalog kCatalog = {
    {"en", {{"install", "Install"}, {"downloaded", "{0}% downloaded"}, {"two", "{1} and {0}"}}},
    {"fr", {{"install", "Installer"}}},
    {"de", {}},
};

TEST(Lookup, FallsBackToEnglishThenToTheKey) {
  EXPECT_EQ(lookup(kCatalog, "fr", "install"), "Installer");
  EXPECT_EQ(lookup(kCatalog, "fr", "downloaded", {"42"}), "42% downloaded");
  EXPECT_EQ(lookup(kCatalog, "de", "install"), "Install");  // empty table
  EXPECT_EQ(lookup(kCatalog, "ja", "install"), "Install");  // no table
  EXPECT_EQ(lookup(kCatalog, "fr", "quitContinue"), "quitContinue");
  // With an empty catalog even English has no table, so the key itself comes back.
  EXPECT_EQ(lookup({}, "en", "install"), "install");
}

TEST(Lookup, ReplacesPlaceholdersByPosition) {
  // Placeholders index the argument list by number: {1} takes "b" and {0} takes "a", whatever
  // order they stand in.
  EXPECT_EQ(lookup(kCatalog, "en", "two", {"a", "b"}), "b and a");
  EXPECT_EQ(lookup(kCatalog, "en", "install", {"unused"}), "Install");
  // A repeated index repeats its argument; an argument no placeholder names is dropped.
  EXPECT_EQ(lookup({{"en", {{"k", "{1}{1}"}}}}, "en", "k", {"dropped", "x"}), "xx");
  // An index with no argument leaves its placeholder as written.
  EXPECT_EQ(lookup({{"en", {{"k", "{0} {2}"}}}}, "en", "k", {"a"}), "a {2}");
}

TEST(Lookup, InsertsArgumentsVerbatimInOnePass) {
  // Text inside an argument is never read as a placeholder: a file name holding "{1}" keeps it.
  const Catalog catalog = {{"en", {{"fileNotSaved", "The file “{0}” couldn’t be saved: {1}"}}}};
  EXPECT_EQ(lookup(catalog, "en", "fileNotSaved", {"a{0}b{1}c", "Not a directory"}),
            "The file “a{0}b{1}c” couldn’t be saved: Not a directory");
  struct Case {
    const char* text;
    std::vector<std::string> arguments;
    const char* expected;
  };
  // Only "{", decimal digits without sign, space or leading zero, and "}" make a placeholder; an
  // index past the arguments, or a 20-digit number, stays as text.
  for (const Case& row : std::vector<Case>{
           {"{0}", {"{1}", "b"}, "{1}"},
           {"{1}{0}", {"{1}", "{0}"}, "{0}{1}"},
           {"{{0}}", {"x"}, "{x}"},  // braces around a placeholder stay
           {"{00} {01} {+0} { 0}", {"x"}, "{00} {01} {+0} { 0}"},  // only "{" decimal "}"
           {"{10}{1}", {"a", "b"}, "{10}b"},                       // no argument 10: the text stays
           {"{", {"x"}, "{"},
           {"{0", {"x"}, "{0"},
           {"{99999999999999999999}", {"x"}, "{99999999999999999999}"},
       }) {
    // Each row gets a one-text English catalog of its own.
    EXPECT_EQ(lookup({{"en", {{"k", row.text}}}}, "en", "k", row.arguments), row.expected)
        << row.text;
  }
}

// loadCatalog returns the fallback for no path, for a missing file, and for any file that is not
// an object of objects of strings, including one bad value next to a valid language and truncated
// JSON.
TEST(LoadCatalog, UsesTheFallbackForAnyUnusableFile) {
  testing::TemporaryDirectory folder;
  const Catalog& fallback = InstallerLocale::fallbackCatalog();
  EXPECT_EQ(fallback.at("en").at("incomplete"), "Installation incomplete");
  EXPECT_EQ(fallback.at("en").at("invalidPackage"), "Invalid installer. Please download it again.");
  // The fallback's English table has no "install", so lookup returns the key.
  EXPECT_EQ(lookup(fallback, "en", "install"), "install");

  EXPECT_EQ(InstallerLocale::loadCatalog(std::nullopt), fallback);
  EXPECT_EQ(InstallerLocale::loadCatalog(folder / "missing.json"), fallback);
  for (const char* text : {"", "[]", "{\"en\": []}", "{\"en\": {\"install\": 1}}",
                           "{\"en\": {\"install\": \"Install\"}, \"fr\": {\"x\": null}}", "{"}) {
    testing::writeText(folder / "catalog.json", text);
    EXPECT_EQ(InstallerLocale::loadCatalog(folder / "catalog.json"), fallback) << text;
  }
  // A well-formed file is taken as it is, an empty language table included.
  testing::writeText(folder / "catalog.json", "{\"en\": {\"install\": \"Install\"}, \"fr\": {}}");
  Catalog loaded = InstallerLocale::loadCatalog(folder / "catalog.json");
  EXPECT_EQ(loaded.at("en").at("install"), "Install");
  EXPECT_TRUE(loaded.at("fr").empty());
}

TEST(ShippedCatalog, EveryLanguageHasEveryKeyInItsOwnWords) {
  Catalog shipped = InstallerLocale::loadCatalog(std::filesystem::path(KIV_SOURCE_DIR) /
                                                 "resources/installer-locales.json");
  // The shipped file must hold exactly these twenty languages.
  const std::set<std::string> languages = {"zh", "zh-TW", "en", "ja", "ko", "fr", "de",
                                           "es", "th",    "id", "ru", "ar", "pt", "it",
                                           "pl", "cs",    "nl", "ms", "he", "hi"};
  std::set<std::string> keys = {"busy",       "cancel",         "checking",       "close",
                                "complete",   "connecting",     "diskPermission", "diskSpace",
                                "downloaded", "downloading",    "incomplete",     "install",
                                "installing", "invalidPackage", "invalidPath",    "network",
                                "newer",      "open",           "pause",          "paused",
                                "progress",   "quitContinue",   "quitManually",   "quitting",
                                "ready",      "recovery",       "resume",         "retry",
                                "running",    "saveFirst",      "slogan",         "welcome"};
  // The sentences around a system error: the file's name is {0}, the system's words {1}.
  const std::set<std::string> fileErrorKeys = {"fileNotOpened",   "fileNotRead",   "fileNotCreated",
                                               "fileNotChanged",  "fileNotSaved",  "fileNotLocked",
                                               "fileNotWritten",  "fileNotMoved",  "fileNotRemoved",
                                               "fileNotLaunched", "fileNotStarted"};
  keys.insert(fileErrorKeys.begin(), fileErrorKeys.end());
  // The download's sizes, time left, waiting and pause, and the full disk without sizes.
  const std::set<std::string> downloadKeys = {
      "sizeOfTotal",     "sizeOfTotalTimeLeft", "timeLeftHours",  "timeLeftMinutes",
      "timeLeftSeconds", "waitingForNetwork",   "downloadPaused", "diskFull"};
  keys.insert(downloadKeys.begin(), downloadKeys.end());
  // The Complete screen's detail when a clean-up is left to the next installation.
  keys.insert("readyCleanUpLater");
  std::set<std::string> shippedLanguages;
  for (const auto& [language, table] : shipped) shippedLanguages.insert(language);
  EXPECT_EQ(shippedLanguages, languages);
  for (const auto& [language, table] : shipped) {
    std::set<std::string> tableKeys;
    for (const auto& [key, text] : table) {
      tableKeys.insert(key);
      EXPECT_FALSE(text.empty()) << language << " " << key;
      if (language != "en") {
        // Each translation must differ from its English text, so a copied English string fails.
        EXPECT_NE(text, shipped.at("en").at(key)) << language << " " << key << " is English";
      }
      // Matches "{" digits "}", the form lookup replaces.
      const bool hasPlaceholder = std::regex_search(text, std::regex("\\{[0-9]+\\}"));
      // Only the download, disk space, file error, size and time-left texts may carry
      // placeholders, and each of these must carry one.
      EXPECT_EQ(hasPlaceholder, key == "downloaded" || key == "diskSpace" ||
                                    fileErrorKeys.contains(key) || key.starts_with("sizeOf") ||
                                    key.starts_with("timeLeft"))
          << language << " " << key;
      // File error sentences need both the file's name {0} and the system's words {1}.
      if (fileErrorKeys.contains(key)) {
        EXPECT_NE(text.find("{0}"), std::string::npos) << language << " " << key;
        EXPECT_NE(text.find("{1}"), std::string::npos) << language << " " << key;
      }
    }
    EXPECT_EQ(tableKeys, keys) << language;
    // The downloaded text must show its argument after substitution, in every language.
    EXPECT_NE(lookup(shipped, language, "downloaded", {"42"}).find("42"), std::string::npos);
  }
}

}  // namespace
}  // namespace kiv
