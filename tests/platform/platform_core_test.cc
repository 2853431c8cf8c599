/*
 * Tests the platform layer's small utilities: path standardizing and symlink resolution against
 * real trees under a TemporaryDirectory, the home folder lookup, the KIV_CHECK contract, the
 * compact JSON writer, URL splitting, one binary property list refusal, and turning locale names
 * and environment variables into language tags. The path tests build their trees with
 * std::filesystem and join paths onto the folder with operator/. The HOME and language tests
 * change the process environment, then put HOME back and clear the locale variables at the end, so
 * tests that run later in the same process are affected by that state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/check.h"
#include "platform/files/paths.h"
#include "platform/plist/property_list.h"
#include "platform/text/json.h"
#include "platform/text/preferred_languages.h"
#include "platform/text/url.h"
#include "tests/support/temporary_directory.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;

// The paths here need not exist: "." components, doubled and trailing separators drop, ".."
// removes the component before it, and the root alone keeps its slash.
TEST(Paths, StandardizedRemovesDotsAndTrailingSeparators) {
  EXPECT_EQ(standardized("/Applications/./"), "/Applications");
  EXPECT_EQ(standardized("/a/b/../c"), "/a/c");
  EXPECT_EQ(standardized("/"), "/");
  EXPECT_EQ(standardized("/a//b/"), "/a/b");
}

// resolvingSymlinks follows links in the part of the path that exists and appends the missing rest
// unchanged; isFreeOfSymlinks judges only that existing part.
TEST(Paths, ResolvingSymlinksKeepsMissingComponents) {
  testing::TemporaryDirectory folder;
  fs::create_directories(folder / "real/inner");
  fs::create_directory_symlink(folder / "real", folder / "link");
  EXPECT_EQ(resolvingSymlinks(folder / "link/inner"), folder / "real/inner");
  // "not/yet" is missing, yet the link in front of it is still followed and the tail kept as
  // written.
  EXPECT_EQ(resolvingSymlinks(folder / "link/not/yet"), folder / "real/not/yet");
  // Dots and ".." are removed even where no link is involved.
  EXPECT_EQ(resolvingSymlinks(folder / "real/./inner/../inner"), folder / "real/inner");
  EXPECT_TRUE(isFreeOfSymlinks(folder / "real/not/yet"));
  EXPECT_FALSE(isFreeOfSymlinks(folder / "link"));
  EXPECT_FALSE(isFreeOfSymlinks(folder / "link/not/yet"));

  // A dangling link still counts as a link and resolves to its missing target.
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  EXPECT_EQ(resolvingSymlinks(folder / "dangling/file"), folder / "nowhere/file");
  EXPECT_FALSE(isFreeOfSymlinks(folder / "dangling"));
  // A relative target is read from the link's own folder, and its ".." is resolved in turn.
  fs::create_symlink("real/../real/inner", folder / "relative");
  EXPECT_EQ(resolvingSymlinks(folder / "relative"), folder / "real/inner");
  // A link to itself; only isFreeOfSymlinks is asked about it, and it must report a link.
  fs::create_symlink("loop", folder / "loop");
  EXPECT_FALSE(isFreeOfSymlinks(folder / "loop"));
}

TEST(Paths, DotDotAfterALinkLeavesTheLinksTarget) {
  // The kernel follows "lnk" before it applies "..": S/lnk/../Applications is S/far/Applications.
  testing::TemporaryDirectory folder;
  fs::create_directories(folder / "far/deep");
  fs::create_directories(folder / "far/Applications");
  // S/Applications exists too, so a purely textual ".." would yield a real but different folder;
  // the expected value tells the two readings apart.
  fs::create_directories(folder / "Applications");
  fs::create_directory_symlink("far/deep", folder / "lnk");
  // Built as one string so the ".." stays in the raw path.
  const fs::path raw = folder.path().string() + "/lnk/../Applications";
  EXPECT_EQ(resolvingSymlinks(raw), folder / "far/Applications");
  EXPECT_FALSE(isFreeOfSymlinks(raw));
  // Without a link, ".." after far/deep just steps back to far.
  EXPECT_EQ(resolvingSymlinks(folder.path().string() + "/far/deep/../Applications"),
            folder / "far/Applications");
}

// Below the base (the home folder, or the folder holding the install folder) no link is
// allowed; on the way to it, links are the system's layout where only root can change them.
TEST(Paths, LinksAreAllowedOnlyAboveTheBaseAndOnlyWhereRootAloneCanChangeThem) {
  // Only when run as root are the folders created here owned by root, as the links of the system's
  // layout are.
  if (::geteuid() != 0) GTEST_SKIP() << "the system's links lie in folders of root";
  testing::TemporaryDirectory folder;
  fs::create_directories(folder / "var/home/user/real");
  fs::create_directories(folder / "elsewhere");
  // A relative link above the base, in a folder only root can change: accepted.
  fs::create_directory_symlink("var/home", folder / "home");
  // A link inside the base: refused wherever it points.
  fs::create_directory_symlink(folder / "elsewhere", folder / "var/home/user/planted");
  fs::create_directories(folder / "shared");
  // World-writable, so the link placed in it could be changed by anyone: refused though it lies
  // above the base.
  fs::permissions(folder / "shared", fs::perms(0777));
  fs::create_directory_symlink(folder / "var/home", folder / "shared/home");
  struct Case {
    const char* path;
    const char* base;
    bool free;
  };
  // free is the expected answer of isFreeOfSymlinksBelow for path with base, both taken relative
  // to the temporary folder.
  const Case cases[] = {
      {"home/user/real/file", "home/user", true},
      {"home/user", "home/user", true},
      {"home/user/planted/file", "home/user", false},
      {"shared/home/user/real", "shared/home/user", false},
      {"var/home/user/real", "home/user", true},  // outside the base: no link at all
      {"home/user/real", "var", false},           // outside the base, through a link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " below " + c.base);
    EXPECT_EQ(isFreeOfSymlinksBelow(folder / c.path, folder / c.base), c.free);
  }
}

TEST(Paths, HomeComesFromHomeVariable) {
  const char* saved = std::getenv("HOME");
  // Copied at once, since the pointer from getenv need not stay valid after setenv changes HOME.
  std::string previous = saved ? saved : "";
  ::setenv("HOME", "/tmp/somewhere", 1);
  EXPECT_EQ(homeDirectory(), "/tmp/somewhere");
  ::unsetenv("HOME");
  EXPECT_FALSE(homeDirectory().empty());  // from the user database
  ::setenv("HOME", previous.c_str(), 1);
}

// A broken invariant stops the process with its message.
TEST(CheckContract, AFalseConditionStopsTheProcessWithItsMessage) {
  // The threadsafe style re-runs the test binary for the dying child instead of only forking, so
  // threads started by earlier tests don't matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int states = 2;
  // The expected text is a regular expression matched against the child's error output: the
  // condition as written, then the message.
  EXPECT_DEATH(KIV_CHECK(states == 3, "illegal state change"),
               "check failed: states == 3: illegal state change");
  // A true condition returns quietly and the test goes on.
  KIV_CHECK(states == 2, "never printed");
}

TEST(Json, CompactWriterEscapesSlashes) {
  Json value = {{"a", "x/y"}, {"n", 3}, {"t", true}, {"u", "é"}};
  EXPECT_EQ(serializeCompact(value), R"({"a":"x\/y","n":3,"t":true,"u":"é"})");
}

TEST(Url, SplitsPartsAndDecodesThePath) {
  // Only the path is decoded here: "%20" becomes a space.
  UrlParts parts = parseUrl("https://me:pw@host.example:8443/a%20b/c.dmg?q=1#frag");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.user, "me");
  EXPECT_EQ(parts.password, "pw");
  EXPECT_EQ(parts.host, "host.example");
  EXPECT_EQ(parts.port, "8443");
  EXPECT_EQ(parts.path, "/a b/c.dmg");
  EXPECT_EQ(parts.query, "q=1");
  EXPECT_EQ(parts.fragment, "frag");

  UrlParts plain = parseUrl("https://host.example/file");
  // Absent parts are empty optionals, so each is tested as a boolean.
  EXPECT_FALSE(plain.user || plain.password || plain.port || plain.query || plain.fragment);
  // A string without a scheme and authority throws.
  EXPECT_THROW(parseUrl("not a url"), std::invalid_argument);

  // The scheme as written; no host without "://" and an authority.
  EXPECT_EQ(parseUrl("HTTPS://host.example/f").scheme, "HTTPS");
  EXPECT_EQ(parseUrl("HTTPS://host.example/f").host, "host.example");
  // One slash leaves no authority, so no host.
  EXPECT_FALSE(parseUrl("https:/host.example/f").host);
  // Three slashes give an empty authority, also no host.
  EXPECT_FALSE(parseUrl("https:///host.example/f").host);
}

TEST(PropertyList, BinaryKeyWithANulCharacterIsRefused) {
  // {"\u00e9\0": "x"}, its key in UTF-16, and {"ab": "x"} in the binary form; the library aborts
  // when it reads the first one's key (found by the metadata fuzzer).
  const std::string withNul(
      "bplist00\xd1\x01\x02\x62\x00\xe9\x00\x00\x51\x78\x08\x0b\x10\x00\x00\x00\x00\x00"
      "\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x12",
      53);
  const std::string plain(
      "bplist00\xd1\x01\x02\x52\x61\x62\x51\x78\x08\x0b\x0e\x00\x00\x00\x00\x00\x00\x01"
      "\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x10",
      51);
  // The list whose key holds NUL must end in PropertyListError, not a process abort.
  EXPECT_THROW(platform::parsePropertyList(withNul), platform::PropertyListError);
  // The list of the same form but a plain key parses, so the refusal above comes from the key
  // alone.
  const platform::PropertyListValue value = platform::parsePropertyList(plain);
  ASSERT_NE(value.find("ab"), nullptr);
  EXPECT_EQ(value.find("ab")->text, "x");
}

TEST(PreferredLanguages, LocaleNamesBecomeTags) {
  // The encoding after "." and a modifier after "@" drop, and "_" becomes "-".
  EXPECT_EQ(languageTagFromLocaleName("zh_TW.UTF-8"), "zh-TW");
  EXPECT_EQ(languageTagFromLocaleName("pt_BR.UTF-8@euro"), "pt-BR");
  // The C and POSIX locales give no tag.
  EXPECT_EQ(languageTagFromLocaleName("C.UTF-8"), "");
  EXPECT_EQ(languageTagFromLocaleName("POSIX"), "");

  // Cleared so the host's locale settings cannot leak into the expectations below.
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(variable);
  EXPECT_TRUE(preferredLanguages().empty());
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  // LC_MESSAGES outranks LANG, and only one tag comes from them.
  EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"fr-FR"});
  ::setenv("LANGUAGE", "ja_JP:en", 1);
  // LANGUAGE outranks both: a colon-separated list, converted entry by entry and kept in order.
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"ja-JP", "en"}));
  ::setenv("LANGUAGE", "eo::C:de_AT", 1);
  // Empty entries and "C" are skipped.
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"eo", "de-AT"}));
  // Cleared again so later tests see none of these variables.
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(variable);
}

}  // namespace
}  // namespace kiv::platform
