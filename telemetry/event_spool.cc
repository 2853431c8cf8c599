/*
 * Manages a folder of event files. store writes <id>.json atomically. pendingCount counts the
 * .json entries. markDelivered swaps a .json file for a .sent marker. removeStaleTemporaries
 * deletes old dot-named leftovers of atomic writes. prepare creates the folder and checks its
 * path, and listing throws when the folder is missing.
 */
#include "telemetry/event_spool.h"

#include <system_error>

#include "platform/files/files.h"
#include "platform/files/paths.h"

namespace kiv {

namespace fs = std::filesystem;

void EventSpool::prepare() const {
  platform::createDirectory(directory_, 0700, true);
  // The check also runs when the folder already existed, so a pre-existing link under the home
  // folder is refused.
  if (!platform::isFreeOfSymlinksBelow(directory_, platform::homeDirectory()))
    throw platform::fileError(EACCES, "opened", directory_);
}

size_t EventSpool::pendingCount() const {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(directory_))
    if (entry.path().filename().string().ends_with(".json")) ++count;
  return count;
}

fs::path EventSpool::store(const std::string& eventId, const std::string& bytes) const {
  fs::path file = directory_ / (eventId + ".json");
  platform::writeFileAtomically(file, bytes, 0600);
  platform::setPermissions(file, 0600);
  return file;
}

void EventSpool::removeStaleTemporaries(std::chrono::seconds age) const noexcept {
  try {
    // This is the cut-off: with an age of 60 s, only files last written over a minute ago qualify.
    const auto before = fs::file_time_type::clock::now() - age;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      const std::string name = entry.path().filename().string();
      // A temporary must start with a dot and contain .json. or .sent.; for example, .abc.json.x9
      // qualifies but abc.json does not.
      if (!name.starts_with(".") ||
          (name.find(".json.") == std::string::npos && name.find(".sent.") == std::string::npos))
        continue;
      auto written = fs::last_write_time(entry.path(), ignored);
      // When the time query fails, ignored is set and the file is skipped rather than removed.
      if (!ignored && written < before) fs::remove(entry.path(), ignored);
    }
  } catch (...) {  // telemetry never fails visibly: what stays is retried
  }
}

void EventSpool::markDelivered(const fs::path& pendingFile,
                               const std::string& markerBytes) noexcept {
  try {
    fs::path marker = pendingFile;
    // For example, events/abc.json becomes events/abc.sent.
    marker.replace_extension(".sent");
    platform::writeFileAtomically(marker, markerBytes, 0600);
  } catch (...) {  // telemetry never fails visibly: the event stays pending
  }
  std::error_code ignored;
  // This runs outside the try, so the pending file is removed even when the marker write threw.
  fs::remove(pendingFile, ignored);
}

}  // namespace kiv
