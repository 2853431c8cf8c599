#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace kiv {

// The write-ahead spool "events": <event id>.json while pending, <event id>.sent once delivered.
class EventSpool {
 public:
  static constexpr size_t kMaxPending = 200;

  explicit EventSpool(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // Creates the folder (0700 for what is created) and refuses one reached through a symbolic
  // link. Throws.
  void prepare() const;

  // The number of entries whose names end in ".json". Throws when the folder cannot be listed.
  size_t pendingCount() const;

  // Writes the bytes atomically to <event id>.json with 0600 and returns its path. Throws.
  std::filesystem::path store(const std::string& eventId, const std::string& bytes) const;

  // Removes the temporary files of atomic writes (".<event id>.json.<random>", and the same for
  // ".sent") that a process ended mid-write left behind, once older than the age: a live writer
  // renames its own within moments. Never throws.
  void removeStaleTemporaries(std::chrono::seconds age) const noexcept;

  // Writes the ".sent" marker beside a pending file, then removes the pending file even when the
  // marker could not be written. Never throws.
  static void markDelivered(const std::filesystem::path& pendingFile,
                            const std::string& markerBytes) noexcept;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
};

}  // namespace kiv
