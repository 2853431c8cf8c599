#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/file_descriptor.h"

namespace kiv::platform {

// A write handle on an existing regular file. Every failure throws fileError.
class OutputFile {
 public:
  // Opens for writing without following a final symbolic link.
  explicit OutputFile(const std::filesystem::path& path);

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

 private:
  std::filesystem::path path_;
  FileDescriptor fd_;
};

}  // namespace kiv::platform
