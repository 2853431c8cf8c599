/*
 * Feeds the property list parser hand-built binary and XML lists, most of them hostile, and checks
 * each is refused or parsed within bounds of processor time and memory. Binary lists come from
 * binaryList, which lays out the header, the objects made by container and asciiString, the offset
 * table and the trailer; several cases instead patch bytes of sharedLeaf's output at fixed
 * distances from its end. parsesWithinBounds parses each case in a forked child under resource
 * limits and reads the outcome from its exit code. The remaining tests check that a shared leaf
 * value survives parsing and that propertyListShapeAcceptable treats its bounds as inclusive.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plist/property_list.h"
#include "platform/plist/property_list_shape.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature.
#define KIV_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros instead.
#define KIV_TEST_SANITIZED 1
#endif

namespace kiv::platform {
namespace {

// The memory a parse may add to the process (four times as much under a sanitizer, whose shadow
// memory and quarantine of freed blocks count too), and the processor time it may take.
#ifdef KIV_TEST_SANITIZED
constexpr long kLargestGrowthKiB = 4 * 96 * 1024;
#else
// ru_maxrss counts KiB on Linux, so this allows 96 MiB of growth.
constexpr long kLargestGrowthKiB = 96 * 1024;
#endif
// Processor seconds for RLIMIT_CPU; a child past it is ended by a signal, which the parent
// reports.
constexpr rlim_t kLargestSeconds = 10;

// Fills from the last byte backward, so bigEndian(0x0102, 4) gives 00 00 01 02; bits beyond size
// bytes are dropped.
std::string bigEndian(uint64_t value, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = size; i-- > 0; value >>= 8) bytes[i] = static_cast<char>(value & 0xff);
  return bytes;
}

// A binary property list of the given encoded objects, the first one on top.
std::string binaryList(const std::vector<std::string>& objects, size_t referenceSize = 1) {
  // Each object's offset is where it starts, counted from the file's start, header included.
  std::string data = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(data.size());
    data += object;
  }
  const uint64_t table = data.size();
  for (uint64_t offset : offsets) data += bigEndian(offset, 4);
  // Six unused bytes, the offset size (4, matching the table entries just written), then the width
  // of each object reference.
  data += std::string(6, '\0') + char(4) + char(referenceSize);
  // The last 24 bytes: object count, top object index 0 (the first object), and where the offset
  // table starts; the hostile cases patch these at size-24, size-16 and size-8.
  data += bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
  return data;
}

// An array (marker 0xa) or dictionary (0xd) of references; counts of 15 and more follow the
// marker as an integer.
std::string container(unsigned type, const std::vector<uint64_t>& references, size_t count,
                      size_t referenceSize = 1) {
  std::string object;
  // Counts below 15 fit in the marker's low four bits: a two-item array is the byte 0xa2.
  if (count < 15) {
    object += static_cast<char>(type << 4 | count);
  } else {
    object += static_cast<char>(type << 4 | 0xf);
    // The escape 0xf, then an integer object of 8 bytes holding the count, as for the 2^40 case
    // below.
    object += '\x13' + bigEndian(count, 8);
  }
  // A width above one byte is needed once indices pass 255, as in the 100,000 levels of
  // deepBinaryArrays.
  for (uint64_t reference : references) object += bigEndian(reference, referenceSize);
  return object;
}

std::string asciiString(const std::string& text) {
  // Marker type 5 whose count is the text's length in bytes, followed by the text itself.
  return container(0x5, {}, text.size()) + text;
}

// Objects that each refer twice to the next one: a few hundred bytes that expand to 2^levels.
std::string doublingChain(size_t levels) {
  std::vector<std::string> objects;
  // Object i refers twice to i+1, so 24 levels would expand to 2^24, about 16.8 million, visits of
  // the last string while the list stays near 214 bytes.
  for (size_t i = 0; i < levels; ++i) objects.push_back(container(0xa, {i + 1, i + 1}, 2));
  objects.push_back(asciiString("x"));
  return binaryList(objects);
}

std::string deepBinaryArrays(size_t levels) {
  std::vector<std::string> objects;
  // One four-byte reference each, so the depth equals levels, plus the string at the bottom.
  for (size_t i = 0; i < levels; ++i) objects.push_back(container(0xa, {i + 1}, 1, 4));
  objects.push_back(asciiString("x"));
  return binaryList(objects, 4);
}

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Wraps body in the XML declaration, the DOCTYPE and a plist element.
std::string xmlList(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         body + "</plist>\n";
}

// {"CFBundleIdentifier": "ze.rerazirer", "CFBundleName": "ze.rerazirer"}: the value shared, as
// writers that unique equal strings store it.
std::string sharedLeaf() {
  // A dictionary's count is its pairs: references 1 and 2 are the keys, and both values are
  // reference 3, the same string object.
  return binaryList({container(0xd, {1, 2, 3, 3}, 2), asciiString("CFBundleIdentifier"),
                     asciiString("CFBundleName"), asciiString("ze.rerazirer")});
}

enum class Outcome { refused, parsed };

// Parses bytes in a child process limited in processor time (and, without a sanitizer, in
// address space); the child's exit code says the outcome, or that the parse grew the process by
// more than kLargestGrowthKiB.
::testing::AssertionResult parsesWithinBounds(const std::string& bytes, Outcome expected) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Soft and hard limits alike, so the child cannot raise them again.
    const rlimit seconds{kLargestSeconds, kLargestSeconds};
    ::setrlimit(RLIMIT_CPU, &seconds);
#ifndef KIV_TEST_SANITIZED
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // Current size from the first field of /proc/self/statm, in pages, plus 1 GiB; skipped under a
    // sanitizer, whose shadow memory reserves large address ranges.
    const rlim_t space = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{1} << 30);
    const rlimit addressSpace{space, space};
    ::setrlimit(RLIMIT_AS, &addressSpace);
#endif
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    // Exit codes: 0 refused, 1 parsed, 2 any other exception, 3 grew too much, which overrides the
    // rest.
    int code = 0;
    try {
      parsePropertyList(bytes);
      code = 1;
    } catch (const PropertyListError&) {
      code = 0;
    } catch (...) {
      code = 2;
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Peak resident size before and after the parse; the difference is its growth in KiB.
    if (after.ru_maxrss - before.ru_maxrss > kLargestGrowthKiB) code = 3;
    ::_exit(code);
  }
  int status = 0;
  // fork returns -1 when no child could be made.
  if (child < 0 || ::waitpid(child, &status, 0) != child)
    return ::testing::AssertionFailure() << "no child";
  // Reached by the processor time limit or by a crash inside the parser.
  if (WIFSIGNALED(status))
    return ::testing::AssertionFailure() << "the parse ended by signal " << WTERMSIG(status);
  const int code = WEXITSTATUS(status);
  if (code == 3) return ::testing::AssertionFailure() << "the parse grew beyond the bound";
  if (code == 2) return ::testing::AssertionFailure() << "the parse threw another error";
  // On a mismatch the message says what happened instead.
  if (code != (expected == Outcome::parsed ? 1 : 0))
    return ::testing::AssertionFailure() << (code == 1 ? "parsed" : "refused");
  return ::testing::AssertionSuccess();
}

TEST(PropertyList, HostileListsAreRefusedWithinTimeAndMemory) {
  const std::string plain = sharedLeaf();
  struct Case {
    const char* name;
    std::string bytes;
    Outcome outcome;
  };
  // A megabyte of text.
  const std::string big(1 << 20, 'a');
  // An array of 40 references, all to the one megabyte string: about 40 MiB if each reference were
  // copied out.
  std::vector<std::string> manyReferences{container(0xa, std::vector<uint64_t>(40, 1), 40),
                                          container(0x5, {}, big.size()) + big};
  // The array claims 2^40 entries but no reference follows it.
  std::string hugeCount = binaryList({container(0xa, {}, uint64_t{1} << 40), asciiString("x")});
  std::string objectCount = plain;
  // The trailer's object count, the 8 bytes that start 24 from the end, becomes 2^62.
  objectCount.replace(objectCount.size() - 24, 8, bigEndian(uint64_t{1} << 62, 8));
  std::string offsetOutside = plain;
  // 32 bytes of trailer and 4 offsets of 4 bytes lie before the end, so this is the first offset,
  // the top dictionary's, moved to 1 GiB.
  offsetOutside.replace(offsetOutside.size() - 32 - 4 * 4, 4, bigEndian(1 << 30, 4));
  std::string topOutside = plain;
  // Top object index 4 where sharedLeaf has only objects 0 to 3.
  topOutside.replace(topOutside.size() - 16, 8, bigEndian(4, 8));
  std::string tableInTrailer = plain;
  // The table offset now points 20 bytes before the end, inside the 32-byte trailer.
  tableInTrailer.replace(tableInTrailer.size() - 8, 8, bigEndian(plain.size() - 20, 8));
  const std::string dictionaryNul =
      binaryList({container(0xd, {1, 2}, 1), asciiString(std::string("a\0b", 3)), asciiString("")});
  const std::string utf16Nul =
      binaryList({container(0xd, {1, 2}, 1), container(0x6, {}, 2) + std::string("\0a\0\0", 4),
                  asciiString("")});
  // Near the node bound: read item by item by index, 99,000 references to one number took 12 s
  // of processor time, past the limit; read in order, a few milliseconds.
  const std::string longArray = binaryList(
      {container(0xa, std::vector<uint64_t>(99000, 1), 99000), std::string("\x10\x01", 2)});
  // 16 KiB, small enough that 4,096 references before it stay within bounds, unlike the megabyte
  // below.
  const std::string sixteenKiB(16 << 10, 'x');
  const std::vector<Case> cases = {
      {"plain binary with a shared string", plain, Outcome::parsed},
      {"a binary array of 99,000 items", longArray, Outcome::parsed},
      {"4,096 references before 16 KiB of text",
       xmlList("<string>" + repeated("&#65;", 4096) + sixteenKiB + "</string>"), Outcome::parsed},
      {"100,000 references in one text",
       xmlList("<string>" + repeated("&#65;", 100000) + "</string>"), Outcome::refused},
      {"100,000 references in many texts",
       xmlList("<array>" + repeated("<string>&amp;</string>", 100000) + "</array>"),
       Outcome::refused},
      {"4,096 references before a megabyte of text",
       xmlList("<string>" + repeated("&#65;", 4096) + big + "</string>"), Outcome::refused},
      {"references before a megabyte of text behind a comment",
       xmlList("<string>" + repeated("&lt;", 4096) + "<!-- c -->" + big + "</string>"),
       Outcome::refused},
      {"plain XML",
       xmlList("<dict><key>CFBundleIdentifier</key><string>ze.rerazirer</string>"
               "<!-- a comment --><key>n</key><array/></dict>"),
       Outcome::parsed},
      {"objects referring twice to the next, 24 levels", doublingChain(24), Outcome::refused},
      {"an array holding itself", binaryList({container(0xa, {0}, 1)}), Outcome::refused},
      {"two arrays holding each other",
       binaryList({container(0xa, {1}, 1), container(0xa, {0}, 1)}), Outcome::refused},
      {"a dictionary reached twice", binaryList({container(0xa, {1, 1}, 2), container(0xd, {}, 0)}),
       Outcome::refused},
      {"a megabyte string referred to 40 times", binaryList(manyReferences), Outcome::refused},
      {"binary arrays nested 100,000 deep", deepBinaryArrays(100000), Outcome::refused},
      {"XML arrays nested 200,000 deep",
       xmlList(repeated("<array>", 200000) + repeated("</array>", 200000)), Outcome::refused},
      {"XML nesting hidden in an attribute",
       xmlList(repeated("<array a=\"/>\">", 200000) + repeated("</array>", 200000)),
       Outcome::refused},
      {"XML of two million values", xmlList("<array>" + repeated("<true/>", 2000000) + "</array>"),
       Outcome::refused},
      {"XML markup inside a comment", xmlList("<!-- <array> --><array/>"), Outcome::refused},
      {"XML with an internal DTD subset", "<!DOCTYPE p [<!ENTITY a \"b\">]><plist/>",
       Outcome::refused},
      {"XML that closes more than it opens", xmlList("</array></array><array/>"), Outcome::refused},
      {"an array claiming 2^40 entries", hugeCount, Outcome::refused},
      {"a trailer claiming 2^62 objects", objectCount, Outcome::refused},
      {"an offset beyond the data", offsetOutside, Outcome::refused},
      {"a top object out of range", topOutside, Outcome::refused},
      {"an offset table inside the trailer", tableInTrailer, Outcome::refused},
      {"a truncated trailer", plain.substr(0, plain.size() - 9), Outcome::refused},
      {"a reference out of range", binaryList({container(0xa, {7}, 1)}), Outcome::refused},
      {"a dictionary key holding NUL", dictionaryNul, Outcome::refused},
      {"a UTF-16 dictionary key holding NUL", utf16Nul, Outcome::refused},
      {"a dictionary key that is a number",
       binaryList({container(0xd, {1, 1}, 1), std::string("\x10\x01", 2)}), Outcome::refused},
      {"invalid UTF-8 in an XML string", xmlList("<string>\xff\xfe\xc3</string>"), Outcome::parsed},
      {"invalid UTF-8 in a binary string", binaryList({asciiString("\xff\xfe\xc3")}),
       Outcome::parsed},
      {"an unpaired UTF-16 surrogate",
       binaryList({container(0x6, {}, 1) + std::string("\xd8\x00", 2)}), Outcome::parsed},
  };
  // Each case runs in its own child, so one that crashes or runs long cannot take the others down.
  for (const Case& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    EXPECT_TRUE(parsesWithinBounds(hostile.bytes, hostile.outcome));
  }
  // Keeps the chain small, so its refusal is about expansion and not about the input's size.
  EXPECT_LT(doublingChain(24).size(), 300u);
}

TEST(PropertyList, ParsedValuesKeepSharedLeaves) {
  // A string reached from two keys is accepted, unlike the dictionary reached twice among the
  // hostile cases.
  const PropertyListValue value = parsePropertyList(sharedLeaf());
  ASSERT_NE(value.find("CFBundleIdentifier"), nullptr);
  EXPECT_EQ(value.find("CFBundleIdentifier")->text, "ze.rerazirer");
  ASSERT_NE(value.find("CFBundleName"), nullptr);
  EXPECT_EQ(value.find("CFBundleName")->text, "ze.rerazirer");
}

TEST(PropertyListShape, BoundsAreInclusive) {
  // Ten nested arrays.
  const std::string nested = xmlList(repeated("<array>", 10) + repeated("</array>", 10));
  // The plist element adds one level and one value.
  EXPECT_TRUE(propertyListShapeAcceptable(nested, {.depth = 11, .nodes = 11}));
  // Depth 11 is needed: one less is refused.
  EXPECT_FALSE(propertyListShapeAcceptable(nested, {.depth = 10, .nodes = 11}));
  // Nodes likewise: 11 needed, 10 refused.
  EXPECT_FALSE(propertyListShapeAcceptable(nested, {.depth = 11, .nodes = 10}));
  // The text is 18 bytes: two references of 5 bytes each and 8 letters.
  const std::string references = xmlList("<string>&amp;&#65;" + std::string(8, 'x') + "</string>");
  // Two references in a text of 18 bytes: 36 bytes of work.
  EXPECT_TRUE(propertyListShapeAcceptable(references, {.references = 2, .referenceWork = 36}));
  // Two references against a bound of 1.
  EXPECT_FALSE(propertyListShapeAcceptable(references, {.references = 1}));
  EXPECT_FALSE(propertyListShapeAcceptable(references, {.references = 2, .referenceWork = 35}));
  // Ten arrays and the string at the bottom: depth 10 and 11 nodes, with no plist element around
  // them as in XML.
  const std::string deep = deepBinaryArrays(10);
  EXPECT_TRUE(propertyListShapeAcceptable(deep, {.depth = 10, .nodes = 11}));
  EXPECT_FALSE(propertyListShapeAcceptable(deep, {.depth = 9, .nodes = 11}));
  EXPECT_FALSE(propertyListShapeAcceptable(deep, {.depth = 10, .nodes = 10}));
}

}  // namespace
}  // namespace kiv::platform
