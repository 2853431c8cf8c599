/*
 * Checks formattedSize, which writes a byte count with the interface language's decimal separator
 * and units, and timeLeftText, which picks one of three catalog texts for a remaining time and
 * fills in its numbers.
 */
#include "locale/size_text.h"

#include <gtest/gtest.h>

#include "locale/localized.h"

namespace kiv {
namespace {

// Sizes follow the interface language, whatever the process's own locale: its decimal
// separator, and the desktop's units in it where the desktop translates them (after a no-break
// space).
TEST(SizeText, FollowsTheInterfaceLanguage) {
  // contains is only a part of the output, so each row checks the separator or the unit alone.
  struct Case {
    const char* language;
    uint64_t bytes;
    const char* contains;
  };
  const Case cases[] = {
      {"en", 61500, "61.5\u00a0kB"},
      {"en", 2100000000, "2.1\u00a0GB"},
      {"en", 999, "999 bytes"},
      {"de", 61500, "61,5"},
      {"de", 2100000000, "2,1\u00a0GB"},
      {"fr", 61500, "61,5\u00a0Ko"},
      {"ru", 61500, "61,5\u00a0кБ"},
      {"cs", 999, "999 bajtů"},
      {"he", 61500, "ק״ב"},
      {"zh", 61500, "61.5\u00a0kB"},
      {"ar", 61500, "61.5"},
      {"pt", 1500000, "1,5\u00a0MB"},
  };
  // On failure the whole formatted text is printed beside the row.
  for (const Case& c : cases)
    EXPECT_NE(formattedSize(c.bytes, c.language).find(c.contains), std::string::npos)
        << c.language << " " << c.bytes << ": " << formattedSize(c.bytes, c.language);
}

// Seconds round up to a multiple of five, with five as the least: 0 and 1 give 5, and 41 gives 45.
// From 56 s the text counts whole minutes rounded up, so 61 s gives 2. From an hour on it gives
// hours then minutes: 3599 s gives 1 and 0, and 10921 s (3 h 2 min 1 s) gives 3 and 2.
TEST(SizeText, TimeLeftCountsInFivesThenWholeMinutesRoundingUp) {
  using std::chrono::seconds;
  struct Case {
    seconds left;
    const char* key;
    std::initializer_list<std::string> arguments;
  };
  const Case cases[] = {
      {seconds(0), "timeLeftSeconds", {"5"}},       {seconds(1), "timeLeftSeconds", {"5"}},
      {seconds(41), "timeLeftSeconds", {"45"}},     {seconds(55), "timeLeftSeconds", {"55"}},
      {seconds(56), "timeLeftMinutes", {"1"}},      {seconds(61), "timeLeftMinutes", {"2"}},
      {seconds(3599), "timeLeftHours", {"1", "0"}}, {seconds(10921), "timeLeftHours", {"3", "2"}},
  };
  // The expected text is built by L from the same key and arguments, so the comparison holds in
  // whichever language is active.
  for (const Case& c : cases)
    EXPECT_EQ(timeLeftText(c.left), L(c.key, c.arguments)) << c.left.count();
}

}  // namespace
}  // namespace kiv
