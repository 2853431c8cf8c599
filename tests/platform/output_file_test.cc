#include "platform/files/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "platform/files/file_descriptor.h"

#include "platform/files/files.h"
#include "tests/support/temporary_directory.h"

namespace kiv::platform {
namespace {

// Bytes that differ by offset, so a piece written at the wrong place shows.
std::string piece(int64_t offset, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((offset + static_cast<int64_t>(i)) * 7919 % 251);
  return bytes;
}

TEST(OutputFileTest, KeepsEveryByteAcrossWriteBackStepsTruncationAndReopening) {
  testing::TemporaryDirectory folder;
  const auto path = folder.path() / "package.partial";
  OutputFile::createExclusively(path, 0600);
  const size_t size = 1 << 20;
  const int64_t steps = 2 * OutputFile::kWriteBackStep + 3 * int64_t{size};
  {
    OutputFile output(path);
    EXPECT_EQ(output.seekToEnd(), 0);
    for (int64_t offset = 0; offset < steps; offset += size) output.write(piece(offset, size));
    // Back into a range already written back and dropped from the cache, then on from there.
    const int64_t cut = OutputFile::kWriteBackStep / 2 + 17;
    output.truncate(cut);
    output.write(piece(cut, 3 * size));
    output.synchronize();
    output.close();
  }
  const int64_t length = OutputFile::kWriteBackStep / 2 + 17 + 3 * int64_t{size};
  {
    OutputFile output(path);
    EXPECT_EQ(output.seekToEnd(), length);
    output.write(piece(length, OutputFile::kWriteBackStep + 5));
    output.synchronize();
    output.close();
  }
  const std::string contents = readFile(path);
  ASSERT_EQ(static_cast<int64_t>(contents.size()), length + OutputFile::kWriteBackStep + 5);
  EXPECT_TRUE(contents == piece(0, contents.size()));
}

// The share of the file's pages in [from, to) that the page cache holds now.
double cachedShare(const std::filesystem::path& path, int64_t from, int64_t to) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  void* map = ::mmap(nullptr, static_cast<size_t>(to), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return -1;
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> resident(static_cast<size_t>((to + page - 1) / page));
  const int status = ::mincore(map, static_cast<size_t>(to), resident.data());
  ::munmap(map, static_cast<size_t>(to));
  if (status != 0) return -1;
  int64_t held = 0;
  for (int64_t i = from / page; i < to / page; ++i) held += resident[static_cast<size_t>(i)] & 1;
  return static_cast<double>(held) / static_cast<double>((to - from) / page);
}

TEST(OutputFileTest, KeepsTheFirstCachedBytesInThePageCacheForTheReadThatFollows) {
  // Six write-back steps, of which the first three are to stay cached: before, every step but
  // the last two left the cache, and the check of the finished file read it from the disk.
  testing::TemporaryDirectory folder;
  const auto path = folder.path() / "package.partial";
  OutputFile::createExclusively(path, 0600);
  const int64_t kept = 3 * OutputFile::kWriteBackStep;
  const int64_t length = 2 * kept;
  {
    OutputFile output(path, kept);
    const std::string bytes(1 << 20, 'k');
    for (int64_t offset = 0; offset < length; offset += int64_t{1} << 20) output.write(bytes);
    output.synchronize();
    output.close();
  }
  EXPECT_GT(cachedShare(path, 0, kept), 0.9);
}

}  // namespace
}  // namespace kiv::platform
