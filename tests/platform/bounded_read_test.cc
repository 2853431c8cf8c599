#include "platform/files/bounded_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using platform::FinalLink;

std::optional<std::string> readRegularFileNoFollow(const fs::path& path, std::size_t limit) {
  try {
    return platform::readRegularFile(path, limit, FinalLink::refuse);
  } catch (const std::system_error& error) {
    if (platform::isRefusedItem(error)) return std::nullopt;
    throw;
  }
}
using testing::TemporaryDirectory;
using testing::writeText;

TEST(BoundedReadTest, ReadsRegularFilesUpToTheLimit) {
  TemporaryDirectory home;
  writeText(home / "empty", "");
  writeText(home / "at", std::string(16, 'a'));
  writeText(home / "over", std::string(17, 'a'));
  EXPECT_EQ(readRegularFileNoFollow(home / "empty", 16), "");
  EXPECT_EQ(readRegularFileNoFollow(home / "at", 16), std::string(16, 'a'));
  EXPECT_EQ(readRegularFileNoFollow(home / "over", 16), std::nullopt);
}

TEST(BoundedReadTest, RefusesLinksAndItemsThatAreNoRegularFile) {
  TemporaryDirectory home;
  writeText(home / "target", "x");
  fs::create_symlink(home / "target", home / "link");
  fs::create_symlink(home / "missing", home / "dangling");
  fs::create_directory(home / "folder");
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  // Sparse: a huge size without the disk space; refused before anything is read.
  { std::ofstream(home / "huge").close(); }
  fs::resize_file(home / "huge", 1ull << 32);
  for (const char* name : {"link", "dangling", "folder", "fifo", "huge"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readRegularFileNoFollow(home / name, 4096), std::nullopt);
  }
}

TEST(BoundedReadTest, OtherOpenFailuresAreTheFileError) {
  TemporaryDirectory home;
  writeText(home / "file", "x");
  for (const auto& [path, code] :
       {std::pair{home / "missing", ENOENT}, std::pair{home / "file/below", ENOTDIR}}) {
    SCOPED_TRACE(path.string());
    try {
      readRegularFileNoFollow(path, 4096);
      ADD_FAILURE() << "read succeeded";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), code);
    }
  }
}

TEST(BoundedReadTest, FollowsALinkOnlyWhenAsked) {
  TemporaryDirectory home;
  writeText(home / "target", "x");
  fs::create_symlink(home / "target", home / "link");
  EXPECT_EQ(platform::readRegularFile(home / "link", 16, FinalLink::follow), "x");
  EXPECT_THROW(platform::readRegularFile(home / "link", 16, FinalLink::refuse), std::system_error);
}

// A generous limit costs nothing: the buffer follows the file (found by the metadata fuzzer,
// which read every Info.plist into a zeroed buffer of the whole limit). A file whose size says
// 0, as those of /proc do, is still read whole.
TEST(BoundedReadTest, HoldsMemoryForTheFileNotForTheLimit) {
  TemporaryDirectory home;
  writeText(home / "small", "small");
  const std::string small =
      platform::readRegularFile(home / "small", std::size_t{256} << 20, FinalLink::refuse);
  EXPECT_EQ(small, "small");
  EXPECT_LT(small.capacity(), 4096u);
  const std::string status = platform::readRegularFile("/proc/self/status", 1 << 20);
  EXPECT_NE(status.find("Name:"), std::string::npos);
  EXPECT_THROW(platform::readRegularFile("/proc/self/status", 8), std::system_error);
}

}  // namespace
}  // namespace kiv
