#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/file_descriptor.h"

namespace kiv::platform {

// Opens an existing regular file of this user (a final link is not followed) and takes its
// flock without waiting; invalid when it is no such file or another descriptor holds it. A lock
// file or record whose holder has ended, even by a kill, opens this way.
FileDescriptor openUnheld(const std::filesystem::path& path);

// A small append-only file of lines, held under an exclusive flock by the process that writes
// it, so that another process tells the record of a writer that has ended, even by a kill, from
// a live one. The lock goes with the descriptor, which no child process inherits.
class RecordFile {
 public:
  // Creates the file (exclusive, no-follow, with the mode) and holds it. Throws
  // std::system_error.
  static RecordFile create(const std::filesystem::path& path, mode_t mode = 0600);

  // Holds an existing record whose writer has ended: a regular file of this user, not a link,
  // that no one else holds. Nothing when it is held or is no such file.
  static std::optional<RecordFile> claimAbandoned(const std::filesystem::path& path);

  RecordFile(RecordFile&&) noexcept = default;
  RecordFile& operator=(RecordFile&&) noexcept = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Appends the line and a line feed in one write, so a killed writer leaves whole lines.
  // Throws std::system_error.
  void append(std::string_view line);

  // The whole of a claimed record, at most kLargest bytes. Throws std::system_error.
  std::string contents() const;

  static constexpr size_t kLargest = 64 << 10;

 private:
  RecordFile(std::filesystem::path path, FileDescriptor fd);

  std::filesystem::path path_;
  FileDescriptor fd_;
};

}  // namespace kiv::platform
