#include "locale/system_error_description.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/installer_failure.h"
#include "locale/interface_languages.h"
#include "platform/files/file_error.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// glibc prefers the LANGUAGE list to a locale's own language; each case names its language.
const bool kNoLanguageList = ::unsetenv("LANGUAGE") == 0;

const Catalog& shipped() {
  static const Catalog catalog =
      InstallerLocale::loadCatalog(fs::path(KIV_SOURCE_DIR) / "resources/installer-locales.json");
  return catalog;
}

constexpr const char* kIsolate = "\u2068";
constexpr const char* kPop = "\u2069";

// The sentence of the catalog around the file's name and glibc's own words for errno. Arabic and
// Hebrew, which glibc has no translation for, keep their own sentence without the system's
// English words, the name isolated in the right-to-left sentence.
TEST(SystemErrorDescriptionTest, FileErrorsAreSaidInTheInterfaceLanguage) {
  ASSERT_TRUE(kNoLanguageList);
  struct Case {
    const char* language;
    int error;
    const char* operation;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"en", EACCES, "opened", "The file “Info.plist” couldn’t be opened: Permission denied"},
      {"de", EACCES, "opened",
       "Die Datei „Info.plist“ konnte nicht geöffnet werden: Keine Berechtigung"},
      {"de", ENOSPC, "saved",
       "Die Datei „Info.plist“ konnte nicht gespeichert werden: Auf dem Gerät ist kein "
       "Speicherplatz mehr verfügbar"},
      {"ar", EACCES, "opened",
       std::string("تعذّر فتح الملف «") + kIsolate + "Info.plist" + kPop + "»"},
      {"ar", ENOSPC, "written",
       std::string("تعذّرت الكتابة في الملف «") + kIsolate + "Info.plist" + kPop + "»"},
      {"he", ENOSPC, "saved",
       std::string("לא ניתן לשמור את הקובץ ״") + kIsolate + "Info.plist" + kPop + "״"},
      {"ja", ENOENT, "read",
       "ファイル“Info.plist”を読み込めませんでした：そのようなファイルやディレクトリはありません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.operation);
    platform::FileError error(c.error, c.operation, "/Applications/Kiv Office.app/Info.plist");
    EXPECT_EQ(localizedSystemError(error, shipped(), c.language), c.expected);
  }
}

// Every operation a file error can name has its sentence; its English form is what() itself.
TEST(SystemErrorDescriptionTest, EveryOperationHasItsSentence) {
  for (const char* operation : {"opened", "read", "created", "changed", "saved", "locked",
                                "written", "moved", "removed", "launched", "started"}) {
    SCOPED_TRACE(operation);
    platform::FileError error(EACCES, operation, "/tmp/x.partial");
    EXPECT_EQ(localizedSystemError(error, shipped(), "en"), std::string(error.what()));
    const auto german = localizedSystemError(error, shipped(), "de");
    ASSERT_TRUE(german);
    EXPECT_TRUE(german->starts_with("Die Datei „x.partial“ konnte nicht ")) << *german;
    EXPECT_TRUE(german->ends_with(" werden: Keine Berechtigung")) << *german;
  }
}

// A language whose sentence goes on after the system part, or that has no sentence of its own,
// keeps the system's English words in it.
TEST(SystemErrorDescriptionTest, UntranslatedSystemWordsStayWhereTheSentenceNeedsThem) {
  Catalog catalog = shipped();
  catalog["ar"]["fileNotOpened"] = "{1} :«{0}»";
  catalog["he"].erase("fileNotOpened");
  const platform::FileError error(EACCES, "opened", "/tmp/x");
  EXPECT_EQ(
      localizedSystemError(error, catalog, "ar"),
      std::string(kIsolate) + "Permission denied" + kPop + " :«" + kIsolate + "x" + kPop + "»");
  EXPECT_EQ(localizedSystemError(error, catalog, "he"),
            std::string("The file “") + kIsolate + "x" + kPop +
                "” couldn’t be opened: " + kIsolate + "Permission denied" + kPop);
}

// Other errno errors keep their own words and get the system part translated; errors of other
// kinds, and a catalog without the sentences, leave the English text as it is.
TEST(SystemErrorDescriptionTest, OtherErrorsKeepTheirWordsAroundTheTranslatedSystemPart) {
  const std::system_error plain(ENOENT, std::generic_category(), "/tmp/staged");
  EXPECT_EQ(localizedSystemError(plain, shipped(), "de"),
            "/tmp/staged: Datei oder Verzeichnis nicht gefunden");
  EXPECT_EQ(localizedSystemError(plain, shipped(), "ar"),
            std::string("/tmp/staged: ") + kIsolate + "No such file or directory" + kPop);
  EXPECT_EQ(localizedSystemError(std::runtime_error("bad data"), shipped(), "de"), std::nullopt);
  const platform::FileError file(EACCES, "opened", "/tmp/x");
  EXPECT_EQ(localizedSystemError(file, InstallerLocale::fallbackCatalog(), "de"), std::nullopt);
  EXPECT_EQ(userVisibleText(InstallerFailure("Localized already", InstallerFailureReason::general)),
            "Localized already");
}

// glibc's translation where it has one for the language, English for English and for a language
// that is not one of the interface's, none where glibc has no translation.
TEST(SystemErrorTextTest, GlibcWordsInTheLanguageOrEnglish) {
  ASSERT_TRUE(kNoLanguageList);
  struct Case {
    const char* language;
    std::optional<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{{"en", "Permission denied"},
                                         {"de", "Keine Berechtigung"},
                                         {"pt", "Permissão negada"},
                                         {"ar", std::nullopt},
                                         {"he", std::nullopt},
                                         {"xx", "Permission denied"}}) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(systemErrorText(EACCES, c.language), c.expected);
  }
}

}  // namespace
}  // namespace kiv
