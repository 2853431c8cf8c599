#pragma once
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "install/clean_up_failure.h"
#include "install/tool_location.h"
#include "platform/files/file_operations.h"
#include "platform/files/record_file.h"

namespace kiv {

// The private folder of one installation in the user's temporary folder: "kiv-install-" and a
// UUID, mode 0700, holding the mount point "volume" and "attempt", the record of what the
// installation has made beside the target, held while the installation runs. A later
// installation finishes the clean-up of one that was killed (finishAbandoned).
class WorkFolder {
 public:
  // Creates the folder in the temporary folder with every link resolved, and its record.
  // Throws the platform's error.
  WorkFolder();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path mountPoint() const { return path_ / "volume"; }

  // Notes the staged copy's path, then creates it as an empty folder (mode 0700) for the copy
  // tool to fill and notes which item it is. Throws the platform's error.
  void createStagedCopy(const std::filesystem::path& staged);

  // Removes the staged copy createStagedCopy made, only that very folder and only as a whole;
  // whatever else stands at its name stays. Throws the platform's error: what was not removed
  // stays, and so does its note in the record, for the next installation.
  void removeStagedCopy();

  // Notes which item stands at the target, if any, before the swap. Throws the platform's error.
  void noteReplaced(const std::filesystem::path& target);

  // Notes that the new bundle passed its verification at the target, so the one swapped out of
  // it is to be removed. Never throws: a missing note only keeps that bundle.
  void noteVerified() noexcept;

  // Notes that the item at path, an earlier attempt's bundle beside the target identified as
  // identity, is about to be removed, so that a later installation finishes a removal this one
  // could not. Throws the platform's error.
  void noteRemoving(const std::filesystem::path& path, const platform::FileIdentity& identity);

  // Notes a clean-up of this installation that failed, for whoever looks at what is left; the
  // notes before it say what the next installation finishes. Never throws.
  void noteUnfinished(CleanUpStep step, const std::exception_ptr& error) noexcept;

  // Removes the folder once everything it notes is done with, the record last, so that a
  // removal that fails halfway leaves the record for the next installation. Throws the
  // platform's error.
  void remove();

  // For every work folder of an installation that has ended without its clean-up (its record
  // held by no one): detaches the image still mounted there with the hdiutil of tools, removes
  // the staged copy it made or, once verified at the target, the bundle it swapped out, and the
  // items it had begun to remove, then the work folder. Only the installer's own is touched: a
  // folder of this user, no link, whose record names items in folder starting with stagedPrefix
  // (or none); each item must be the very one recorded, and goes only as a whole
  // (platform::removeChecked). What cannot go now stays with its record for a later
  // installation. A folder without a record goes only when empty. Never throws.
  static void finishAbandoned(const std::filesystem::path& folder, const std::string& stagedPrefix,
                              const ToolLocation& tools) noexcept;

 private:
  std::filesystem::path path_;
  std::optional<platform::RecordFile> record_;
  std::optional<std::filesystem::path> staged_;
  std::optional<platform::FileIdentity> copy_;
};

}  // namespace kiv
