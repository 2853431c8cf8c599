#include <optional>
#include <string_view>

#include "checks/free_space.h"
#include "checks/package_verification.h"
#include "config/installer_failure.h"
#include "install/desktop_entry.h"
#include "install/install_paths.h"
#include "install/install_transaction.h"
#include "install/native_installer.h"
#include "install/rollback_failure.h"
#include "platform/files/disk_space.h"
#include "platform/files/file_operations.h"
#include "platform/files/paths.h"
#include "platform/files/removal.h"
#include "platform/text/uuid.h"

namespace kiv::NativeInstaller {

namespace fs = std::filesystem;

namespace {

std::string stagedPrefix(const InstallConfiguration& configuration) {
  return ".kiv-office-install-" + configuration.appId() + "-";
}

void throwIfRunning(const ApplicationTest& applicationIsRunning,
                    const InstallConfiguration& configuration) {
  if (applicationIsRunning(configuration.appId()))
    throw InstallerFailure::fromKey("quitManually", InstallerFailureReason::applicationRunning);
}

// Removes earlier attempts' staged copies that this user owns and that verify as the product,
// each noted in the work folder's record first and removed only as a whole, and only the very
// folder that was checked. A copy that does not verify stays; a removal that fails is reported.
void removeLeftovers(const fs::path& folder, const InstallConfiguration& configuration,
                     const ToolLocation& tools, InstallTransaction& transaction) {
  const std::string prefix = stagedPrefix(configuration);
  for (const std::string& name : platform::directoryEntries(folder)) {
    if (!name.starts_with(prefix) || fs::path(name).extension() != ".app") continue;
    const fs::path item = folder / name;
    const std::optional<platform::FileIdentity> identity = platform::identityOf(item);
    std::optional<uid_t> owner = platform::ownerOf(item);
    if (!identity || !owner || *owner != platform::currentUserId()) continue;
    try {
      verify(item, configuration, false, tools);
    } catch (const std::exception&) {  // a leftover that does not verify stays
      continue;
    }
    try {
      if (!platform::isRemovableEntirely(item)) continue;
      transaction.workFolder().noteRemoving(item, *identity);
      platform::removeChecked(item, {*identity});
    } catch (const std::system_error&) {
      transaction.failed(CleanUpStep::removeLeftover, std::current_exception());
    }
  }
}

// Attaches the image at the work folder's mount point; it is detached when the installation
// ends. Returns the bundle inside, verified as exactly this release.
fs::path attachAndVerify(const fs::path& dmg, const InstallConfiguration& configuration,
                         const ToolLocation& tools, InstallTransaction& transaction) {
  const fs::path mountPoint = transaction.workFolder().mountPoint();
  run("/usr/bin/hdiutil",
      {"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint", mountPoint.string(),
       dmg.string()},
      tools);
  transaction.undoAtEnd(CleanUpStep::detachImage, [mountPoint, tools] {
    run("/usr/bin/hdiutil", {"detach", mountPoint.string()}, tools);
  });
  const fs::path source = mountPoint / (configuration.productName() + ".app");
  verify(source, configuration, true, tools);
  return source;
}

// Copies the bundle beside the target under a new hidden name and verifies the copy; the copy is
// removed if the installation fails before the swap has taken it over.
fs::path stageCopy(const fs::path& source, const fs::path& folder,
                   const InstallConfiguration& configuration, const ToolLocation& tools,
                   InstallTransaction& transaction) {
  const fs::path staged = folder / (stagedPrefix(configuration) + platform::randomUuid() + ".app");
  // The old bundle keeps its space until the new one is verified in its place.
  requireFreeSpace(folder, platform::treeSize(source, platform::fileSystemSpace(folder).blockSize));
  WorkFolder& workFolder = transaction.workFolder();
  transaction.undoOnFailure(CleanUpStep::removeStagedCopy,
                            [&workFolder] { workFolder.removeStagedCopy(); });
  workFolder.createStagedCopy(staged);
  run("/usr/bin/ditto", {source.string(), staged.string()}, tools);
  verify(staged, configuration, true, tools);
  return staged;
}

// Swaps the verified copy into place, verifies it there and rolls back if it is rejected.
void swapIntoPlace(const fs::path& staged, const fs::path& target,
                   const InstallConfiguration& configuration, const ToolLocation& tools,
                   InstallTransaction& transaction) {
  WorkFolder& workFolder = transaction.workFolder();
  workFolder.noteReplaced(target);
  std::exception_ptr oldBundleKept;
  try {
    oldBundleKept = InstallPaths::replace(staged, target, [&](const fs::path& installed) {
      verify(installed, configuration, true, tools);
      workFolder.noteVerified();
    });
  } catch (const RollbackFailure&) {
    // Both names stay as the renames left them: nothing there is this installation's to remove.
    transaction.forget(CleanUpStep::removeStagedCopy);
    throw;
  }
  // The staged name held the copy until the swap; now it holds the old bundle, or nothing.
  transaction.forget(CleanUpStep::removeStagedCopy);
  if (oldBundleKept) transaction.failed(CleanUpStep::removeReplacedBundle, oldBundleKept);
}

}  // namespace

Installation install(const fs::path& dmg, const fs::path& parent,
                     const InstallConfiguration& configuration,
                     const ApplicationTest& applicationIsRunning, const ToolLocation& tools) {
  configuration.validate();
  verifyDownload(configuration, dmg);
  const fs::path target = InstallPaths::target(parent, configuration.productName());
  // Everything below works in the folder target() checked, never through the raw parent.
  const fs::path folder = target.parent_path();
  const bool existed = platform::itemExists(target);
  throwIfRunning(applicationIsRunning, configuration);
  verifyReplaceable(target, configuration, tools);

  // What an earlier installation killed on its way, or unable to clean up, left goes first.
  WorkFolder::finishAbandoned(folder, stagedPrefix(configuration), tools);

  // Made before the leftovers go, so that its record keeps a removal a kill interrupts.
  InstallTransaction transaction;
  try {
    if (platform::itemExists(target)) removeLeftovers(folder, configuration, tools, transaction);
    const fs::path source = attachAndVerify(dmg, configuration, tools, transaction);
    const fs::path staged = stageCopy(source, folder, configuration, tools, transaction);
    throwIfRunning(applicationIsRunning, configuration);
    clearStaleCredentialsIfFreshInstall(existed, platform::homeDirectory(),
                                        configuration.productName());
    swapIntoPlace(staged, target, configuration, tools, transaction);
  } catch (...) {  // undone as far as it can be, then the error that ended it is rethrown; an
                   // undo that failed stays noted in the work folder for the next installation
    transaction.end(false);
    throw;
  }
  // The menu entry follows the bundle verified in place. The product is installed either way:
  // a data folder that cannot be written (an expected failure) leaves the entry as it was, and
  // the application is then opened directly.
  try {
    DesktopEntry::write(target, configuration);
  } catch (const std::exception&) {
  }
  return {target, transaction.end(true)};
}

}  // namespace kiv::NativeInstaller
