#include "install/work_folder.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "install/native_installer.h"
#include "platform/files/file_operations.h"
#include "platform/files/paths.h"
#include "platform/files/removal.h"
#include "platform/text/json.h"
#include "platform/text/uuid.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNamePrefix = "kiv-install-";
constexpr size_t kUuidLength = 36;
constexpr const char* kRecordName = "attempt";

// "kiv-install-" and a UUID in canonical upper-case form.
bool isWorkFolderName(std::string_view name) {
  if (!name.starts_with(kNamePrefix) || name.size() != kNamePrefix.size() + kUuidLength)
    return false;
  name.remove_prefix(kNamePrefix.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = name[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

platform::Json identityJson(const platform::FileIdentity& identity) {
  return platform::Json::array({identity.device, identity.inode, identity.birth});
}

// What a record says; lines that do not parse (none, after a kill) are passed over.
struct Attempt {
  std::optional<fs::path> staged;
  std::optional<platform::FileIdentity> copy;
  std::optional<platform::FileIdentity> replaced;
  bool verified = false;
  // Items being removed, each with the identity it had when the removal began.
  std::vector<std::pair<fs::path, platform::FileIdentity>> removing;
};

std::optional<platform::FileIdentity> identityFrom(const platform::Json& value) {
  if (!value.is_array() || value.size() != 3) return std::nullopt;
  for (const platform::Json& number : value)
    if (!number.is_number_unsigned()) return std::nullopt;
  return platform::FileIdentity{value[0].get<uint64_t>(), value[1].get<uint64_t>(),
                                value[2].get<uint64_t>()};
}

Attempt parse(const std::string& record) {
  Attempt attempt;
  size_t start = 0;
  for (size_t end; (end = record.find('\n', start)) != std::string::npos; start = end + 1) {
    const platform::Json line =
        platform::Json::parse(record.substr(start, end - start), nullptr, false);
    if (!line.is_object()) continue;
    if (auto it = line.find("staged"); it != line.end() && it->is_string())
      attempt.staged = fs::path(it->get<std::string>());
    if (auto it = line.find("copy"); it != line.end()) attempt.copy = identityFrom(*it);
    if (auto it = line.find("replaced"); it != line.end()) attempt.replaced = identityFrom(*it);
    if (auto it = line.find("verified"); it != line.end() && it->is_boolean())
      attempt.verified = it->get<bool>();
    if (auto it = line.find("removing"); it != line.end() && it->is_string()) {
      if (auto identity = line.find("identity"); identity != line.end())
        if (std::optional<platform::FileIdentity> id = identityFrom(*identity))
          attempt.removing.emplace_back(it->get<std::string>(), *id);
    }
  }
  return attempt;
}

bool isOwnPlainItem(const fs::path& path) {
  return platform::isSymbolicLink(path) == false &&
         platform::ownerOf(path) == platform::currentUserId();
}

// A folder made before its record: it goes only when empty but for an empty mount point.
void removeIfEmpty(const fs::path& work) {
  const fs::path volume = work / "volume";
  if (isOwnPlainItem(volume) && platform::isDirectory(volume) && !platform::isMountPoint(volume))
    platform::removeEmptyDirectory(volume);
  platform::removeEmptyDirectory(work);
}

// Removes a work folder, its record last: a removal that fails halfway keeps the record, and with
// it what the folder still holds, for a later installation.
void removeWorkFolder(const fs::path& work) {
  for (const std::string& name : platform::directoryEntries(work))
    if (name != kRecordName) platform::removeRecursively(work / name);
  platform::removeRecursively(work);
}

void finish(const fs::path& work, const fs::path& folder, const std::string& stagedPrefix,
            const ToolLocation& tools) {
  if (!isOwnPlainItem(work) || !platform::isDirectory(work)) return;
  const fs::path recordPath = work / kRecordName;
  if (!platform::isSymbolicLink(recordPath).has_value()) return removeIfEmpty(work);
  std::optional<platform::RecordFile> record = platform::RecordFile::claimAbandoned(recordPath);
  if (!record) return;  // its installation still runs, or the record is not the installer's
  const Attempt attempt = parse(record->contents());

  // Another product's or folder's attempt is left to its own next installation.
  auto isOwnName = [&](const fs::path& item) {
    return item.parent_path() == folder && item.filename().string().starts_with(stagedPrefix) &&
           item.extension() == ".app";
  };
  if (attempt.staged && !isOwnName(*attempt.staged)) return;
  for (const auto& [item, identity] : attempt.removing)
    if (!isOwnName(item)) return;

  // Never removed through a live mount: detached first, as the installation does.
  const fs::path mountPoint = work / "volume";
  if (platform::isMountPoint(mountPoint)) {
    try {
      NativeInstaller::run("/usr/bin/hdiutil", {"detach", mountPoint.string()}, tools);
    } catch (...) {  // clean-up: a failed detach keeps the folder (checked next)
    }
    if (platform::isMountPoint(mountPoint)) return;
  }

  if (attempt.staged) {
    // Only the folder it made, or once verified at the target the bundle it swapped out; a tree
    // holding what this user may not remove stays whole and its record goes: it will not become
    // removable by waiting.
    std::vector<platform::FileIdentity> own;
    if (attempt.copy) own.push_back(*attempt.copy);
    if (attempt.replaced && attempt.verified) own.push_back(*attempt.replaced);
    if (!own.empty()) {
      platform::removeChecked(*attempt.staged, own);
    } else if (isOwnPlainItem(*attempt.staged) && platform::isDirectory(*attempt.staged)) {
      // Killed between making the staged folder and noting it: it goes only when still empty.
      platform::removeEmptyDirectory(*attempt.staged);
    }
  }
  for (const auto& [item, identity] : attempt.removing) platform::removeChecked(item, {identity});
  removeWorkFolder(work);
}

}  // namespace

WorkFolder::WorkFolder()
    : path_(platform::resolvingSymlinks(platform::temporaryDirectory()) /
            (std::string(kNamePrefix) + platform::randomUuid())) {
  platform::createDirectoryExclusively(path_, 0700);
  try {
    record_.emplace(platform::RecordFile::create(path_ / kRecordName));
  } catch (...) {  // removes the new folder, then rethrows
    try {
      platform::removeEmptyDirectory(path_);
    } catch (...) {  // clean-up errors are ignored
    }
    throw;
  }
}

void WorkFolder::createStagedCopy(const fs::path& staged) {
  record_->append(platform::serializeCompact({{"staged", staged.string()}}));
  staged_ = staged;
  platform::createDirectoryExclusively(staged, 0700);
  copy_ = platform::identityOf(staged);
  if (!copy_) throw std::system_error(ENOENT, std::generic_category(), staged.string());
  record_->append(platform::serializeCompact({{"copy", identityJson(*copy_)}}));
}

void WorkFolder::removeStagedCopy() {
  if (!staged_) return;
  if (copy_)
    platform::removeChecked(*staged_, {*copy_});
  else if (platform::isDirectory(*staged_))
    platform::removeEmptyDirectory(*staged_);  // made but not identified: goes only when empty
}

void WorkFolder::noteUnfinished(CleanUpStep step, const std::exception_ptr& error) noexcept {
  static constexpr const char* kSteps[] = {"removeLeftover", "detachImage", "removeStagedCopy",
                                           "removeReplacedBundle", "removeWorkFolder"};
  try {
    std::string why = "unknown";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      why = failure.what();
    }
    record_->append(platform::serializeCompact(
        {{"unfinished", kSteps[static_cast<int>(step)]}, {"error", why}}));
  } catch (...) {  // a note for people only: the record already names what is left
  }
}

void WorkFolder::remove() {
  removeWorkFolder(path_);
}

void WorkFolder::noteReplaced(const fs::path& target) {
  if (std::optional<platform::FileIdentity> identity = platform::identityOf(target))
    record_->append(platform::serializeCompact({{"replaced", identityJson(*identity)}}));
}

void WorkFolder::noteRemoving(const fs::path& path, const platform::FileIdentity& identity) {
  record_->append(platform::serializeCompact(
      {{"removing", path.string()}, {"identity", identityJson(identity)}}));
}

void WorkFolder::noteVerified() noexcept {
  try {
    record_->append(platform::serializeCompact({{"verified", true}}));
  } catch (...) {  // the note is a hint: without it the old bundle stays
  }
}

void WorkFolder::finishAbandoned(const fs::path& folder, const std::string& stagedPrefix,
                                 const ToolLocation& tools) noexcept {
  try {
    const fs::path temporary = platform::resolvingSymlinks(platform::temporaryDirectory());
    for (const std::string& name : platform::directoryEntries(temporary)) {
      if (!isWorkFolderName(name)) continue;
      try {
        finish(temporary / name, folder, stagedPrefix, tools);
      } catch (...) {  // what could not go stays for a later installation
      }
    }
  } catch (...) {  // an unlistable temporary folder: nothing to finish
  }
}

}  // namespace kiv
