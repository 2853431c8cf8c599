#include "platform/output_file.h"

#include <gtest/gtest.h>

#include "platform/files.h"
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

}  // namespace
}  // namespace kiv::platform
