#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process/process.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// readelf's answer for one binary.
std::string readelf(const std::string& option, const fs::path& binary) {
  platform::ProcessResult result = platform::runProcess("/usr/bin/readelf", {"-W", option, binary});
  EXPECT_EQ(result.exitStatus, 0) << binary;
  return result.output;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(BuildHardening, InstallerAndToolsCarryDebiansHardening) {
  std::vector<fs::path> binaries = {fs::path(KIV_BUNDLE_DIR) /
                                    "Contents/MacOS/kiv-office-installer"};
  for (const char* tool : {"hdiutil", "ditto", "lipo", "codesign", "spctl", "kiv-sign"})
    binaries.push_back(fs::path(KIV_TOOLS_DIR) / tool);
  for (const fs::path& binary : binaries) {
    SCOPED_TRACE(binary);
    ASSERT_TRUE(fs::exists(binary));
    // PIE: a shared-object type executable with the PIE flag.
    EXPECT_TRUE(contains(readelf("--file-header", binary), "DYN (Position-Independent"));
    const std::string dynamic = readelf("--dynamic", binary);
    EXPECT_TRUE(contains(dynamic, "PIE"));
    // -z relro -z now: a read-only relocation segment, bound at start.
    EXPECT_TRUE(contains(readelf("--program-headers", binary), "GNU_RELRO"));
    EXPECT_TRUE(contains(dynamic, "BIND_NOW") || contains(dynamic, "Flags: NOW"));
    // -fstack-protector-strong leaves its failure call behind.
    EXPECT_TRUE(contains(readelf("--dyn-syms", binary), "__stack_chk_fail@"));
  }
  // _FORTIFY_SOURCE shows only where the compiler can bound a buffer; the installer has such
  // calls (formatting into fixed buffers), which become their checking variants.
  const std::string symbols = readelf("--dyn-syms", binaries.front());
  EXPECT_TRUE(contains(symbols, "__snprintf_chk@") || contains(symbols, "__memcpy_chk@") ||
              contains(symbols, "__read_chk@") || contains(symbols, "__sprintf_chk@"));
}

}  // namespace
}  // namespace kiv
