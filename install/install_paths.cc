#include "install/install_paths.h"

#include <array>
#include <optional>
#include <string>
#include <system_error>

#include "build_settings.h"
#include "config/installer_failure.h"
#include "install/rollback_failure.h"
#include "platform/files/file_operations.h"
#include "platform/files/paths.h"
#include "platform/files/removal.h"
#include "platform/files/shared_folder.h"

namespace kiv::InstallPaths {

namespace fs = std::filesystem;

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

[[noreturn]] void fail(std::string_view key) {
  throw InstallerFailure::fromKey(key);
}

// Whether someone besides this user and root may rename in the folder or in one above it. There
// no check holds: between a check and what follows it, they could put the installed bundle, or a
// third user's folder, in place of what was checked.
bool isSharedWithOthers(const fs::path& folder) {
  for (fs::path at = platform::resolvingSymlinks(folder);; at = at.parent_path()) {
    if (platform::othersMayRenameIn(at)) return true;
    if (at == at.root_path()) return false;
  }
}

}  // namespace

const fs::path& defaultParent() {
  static const fs::path parent = platform::standardized(build_settings::kInstallParent);
  return parent;
}

bool isAcceptedProductName(std::string_view productName) {
  static constexpr std::array<std::string_view, 2> kAccepted = {"Kiv Office", "Kiv Office Staging"};
  for (std::string_view accepted : kAccepted)
    if (productName == accepted) return true;
  return false;
}

fs::path target(const fs::path& parent, std::string_view productName) {
  const fs::path folder = platform::standardized(parent);
  if (!folder.is_absolute()) fail("diskPermission");
  if (folder == "/") fail("diskPermission");
  for (const fs::path& component : folder)
    if (endsWith(component.string(), ".app")) fail("diskPermission");
  if (!platform::isDirectory(folder)) fail("diskPermission");
  if (!platform::isWritable(folder)) fail("diskPermission");
  // The raw parent is resolved: a ".." after a link leaves the link's target, as in the kernel.
  // Links above the folder are the system's layout (/home -> /var/home) where only root can
  // change them; the folder itself is no link.
  if (!platform::isFreeOfSymlinksBelow(parent, folder.parent_path())) fail("diskPermission");
  if (isSharedWithOthers(folder)) fail("diskPermission");
  if (!isAcceptedProductName(productName)) fail("diskPermission");

  fs::path result = folder / (std::string(productName) + ".app");
  if (platform::isSymbolicLink(result).value_or(false)) fail("invalidPath");
  return result;
}

std::exception_ptr replace(const fs::path& staged, const fs::path& target,
                           const std::function<void(const fs::path&)>& verify) {
  const fs::path stagedPath = platform::standardized(staged);
  const fs::path targetPath = platform::standardized(target);
  if (stagedPath.parent_path() != targetPath.parent_path() || stagedPath == targetPath)
    fail("invalidPath");

  const bool existed = platform::itemExists(target);
  // The bundle swapped out is removed later only if it is still this very one.
  const std::optional<platform::FileIdentity> old = platform::identityOf(target);
  platform::syncFileSystems();
  try {
    if (existed)
      platform::renameExchanging(staged, target);
    else
      platform::renameExclusively(staged, target);
  } catch (const std::system_error&) {
    fail("diskPermission");
  }
  platform::syncFileSystems();

  try {
    verify(target);
  } catch (...) {  // rolls back on any failure, then rethrows it
    try {
      if (existed)
        platform::renameExchanging(staged, target);
      else
        platform::renameExclusively(target, staged);
    } catch (const std::system_error&) {
      throw RollbackFailure();
    }
    platform::syncFileSystems();
    throw;
  }

  if (!existed || !old) return nullptr;
  try {
    // All or nothing, and only the bundle swapped out: whatever someone else has put at the
    // staged name since, or a bundle holding what this user may not remove, stays.
    platform::removeChecked(staged, {*old});
  } catch (const std::system_error&) {  // the removal's error is the caller's to record
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace kiv::InstallPaths
