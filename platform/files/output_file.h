#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/files/file_descriptor.h"

namespace kiv::platform {

// A write handle on an existing regular file. Every failure throws fileError. Written bytes go
// to the disk in steps of kWriteBackStep while writing continues, so synchronize() has little
// left to flush. The file's first cachedBytes stay in the page cache (clean once written back,
// so the kernel may still reclaim them) for the reading that follows; steps beyond leave it
// once on their way to the disk, so the cache stays flat however large the file.
class OutputFile {
 public:
  // Opens for writing without following a final symbolic link.
  explicit OutputFile(const std::filesystem::path& path,
                      int64_t cachedBytes = defaultCachedBytes());

  // Creates an empty file with exactly this mode; an existing item is an error.
  static void createExclusively(const std::filesystem::path& path, mode_t mode);

  // Moves to the end and returns the offset there, the file's length.
  int64_t seekToEnd();
  // Sets the length and moves to that offset.
  void truncate(int64_t length);
  // Appends all bytes at the current offset.
  void write(std::string_view bytes);
  // Flushes the written bytes to the disk.
  void synchronize();
  // Closes; the handle is spent even when closing fails.
  void close();

  static constexpr int64_t kWriteBackStep = int64_t{16} << 20;
  // The largest single write: growing the page cache costs several times the system time in
  // writes of 64 KiB to 1 MiB (the kernel's larger page-cache folios) than in 16 KiB writes.
  static constexpr size_t kWritePiece = size_t{16} << 10;
  // Half of the memory the system reports available now: a file that fits is read back from
  // the cache; a larger one would push its own first pages out before they are read.
  static int64_t defaultCachedBytes();

 private:
  // Starts write-back of the bytes since the last step; drops the earlier steps beyond
  // cachedBytes_ from the cache.
  void writeBack();
  // Forgets earlier steps after a move to offset.
  void restartWriteBack(int64_t offset);

  std::filesystem::path path_;
  FileDescriptor fd_;
  int64_t cachedBytes_;
  int64_t offset_ = 0;
  int64_t writtenFrom_ = 0;     // where the current run of writes began
  int64_t writeBackStart_ = 0;  // bytes from here on are not yet handed to write-back
};

}  // namespace kiv::platform
