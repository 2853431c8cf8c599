#include "platform/files/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <system_error>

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

// Makes every later fchmod, fchmodat and fchmodat2 of this process fail with EIO, as a file
// system that refuses modes would: a seccomp filter, which the process cannot drop again.
bool refuseModeChanges() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  constexpr int kFchmodat2 = 452;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFchmodat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(OutputFileTest, CreationThatCannotSetTheModeLeavesNoFile) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter names x86-64 system calls";
#endif
  testing::TemporaryDirectory folder;
  const auto path = folder.path() / "package.partial";
  // In a child: the filter stays with the process that installed it.
  const pid_t child = ::fork();
  if (child == 0) {
    if (!refuseModeChanges()) ::_exit(2);
    try {
      OutputFile::createExclusively(path, 0600);
    } catch (const std::system_error& error) {
      ::_exit(error.code().value() == EIO ? 0 : 3);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: created without error; 3: another error";
  EXPECT_FALSE(std::filesystem::exists(path)) << "the half-made file stays";
}

}  // namespace
}  // namespace kiv::platform
