#include <optional>
#include <string_view>

#include "checks/free_space.h"
#include "checks/package_verification.h"
#include "config/installer_failure.h"
#include "install/desktop_entry.h"
#include "install/install_paths.h"
#include "install/native_installer.h"
#include "install/rollback_failure.h"
#include "install/work_folder.h"
#include "platform/files/disk_space.h"
#include "platform/files/file_operations.h"
#include "platform/files/paths.h"
#include "platform/files/removal.h"
#include "platform/scope_exit.h"
#include "platform/text/uuid.h"

namespace kiv::NativeInstaller {

namespace fs = std::filesystem;

namespace {

std::string stagedPrefix(const InstallConfiguration& configuration) {
  return ".kiv-office-install-" + configuration.appId() + "-";
}

// Removes earlier attempts' staged copies that this user owns and that verify as the product,
// each noted in the work folder's record first and removed only as a whole.
void removeLeftovers(const fs::path& parent, const InstallConfiguration& configuration,
                     const ToolLocation& tools, WorkFolder& workFolder) {
  const std::string prefix = stagedPrefix(configuration);
  for (const std::string& name : platform::directoryEntries(parent)) {
    if (!name.starts_with(prefix) || fs::path(name).extension() != ".app") continue;
    const fs::path item = parent / name;
    std::optional<uid_t> owner = platform::ownerOf(item);
    if (!owner || *owner != platform::currentUserId()) continue;
    try {
      verify(item, configuration, false, tools);
      if (!platform::isRemovableEntirely(item)) continue;
      workFolder.noteRemoving(item);
      platform::removeEntirely(item);
    } catch (...) {  // a leftover that does not verify, or cannot be removed whole, stays
    }
  }
}

void throwIfRunning(const ApplicationTest& applicationIsRunning,
                    const InstallConfiguration& configuration) {
  if (applicationIsRunning(configuration.appId()))
    throw InstallerFailure::fromKey("quitManually", InstallerFailureReason::applicationRunning);
}

}  // namespace

fs::path install(const fs::path& dmg, const fs::path& parent,
                 const InstallConfiguration& configuration,
                 const ApplicationTest& applicationIsRunning, const ToolLocation& tools) {
  configuration.validate();
  verifyDownload(configuration, dmg);
  const fs::path target = InstallPaths::target(parent, configuration.productName());
  // Everything below works in the folder target() checked, never through the raw parent.
  const fs::path folder = target.parent_path();
  const bool existed = platform::itemExists(target);
  throwIfRunning(applicationIsRunning, configuration);
  if (platform::itemExists(target)) verify(target, configuration, false, tools);

  // What an earlier installation killed on its way left behind goes first.
  WorkFolder::finishAbandoned(folder, stagedPrefix(configuration), tools);

  // Made before the leftovers go, so that its record keeps a removal a kill interrupts.
  WorkFolder workFolder;
  platform::ScopeExit removeWorkFolder([&] { platform::removeRecursively(workFolder.path()); });
  if (platform::itemExists(target)) removeLeftovers(folder, configuration, tools, workFolder);

  const fs::path mountPoint = workFolder.mountPoint();
  run("/usr/bin/hdiutil",
      {"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint", mountPoint.string(),
       dmg.string()},
      tools);
  platform::ScopeExit detach([&] {
    run("/usr/bin/hdiutil", {"detach", mountPoint.string()}, tools);
  });

  const fs::path source = mountPoint / (configuration.productName() + ".app");
  verify(source, configuration, true, tools);

  const fs::path staged = folder / (stagedPrefix(configuration) + platform::randomUuid() + ".app");
  // The old bundle keeps its space until the new one is verified in its place.
  requireFreeSpace(folder, platform::treeSize(source, platform::fileSystemSpace(folder).blockSize));
  platform::ScopeExit removeStaged([&] { platform::removeEntirely(staged); });
  workFolder.createStagedCopy(staged);
  run("/usr/bin/ditto", {source.string(), staged.string()}, tools);
  verify(staged, configuration, true, tools);

  throwIfRunning(applicationIsRunning, configuration);
  clearStaleCredentialsIfFreshInstall(existed, platform::homeDirectory(),
                                      configuration.productName());

  // The staged name stays this operation's to clear through the swap: after a failed first
  // rename or a successful rollback it holds the rejected copy, after success nothing or the
  // old bundle. Only a failed rollback leaves both names as the rename left them.
  workFolder.noteReplaced(target);
  try {
    InstallPaths::replace(staged, target, [&](const fs::path& installed) {
      verify(installed, configuration, true, tools);
      workFolder.noteVerified();
    });
  } catch (const RollbackFailure&) {
    removeStaged.release();
    throw;
  }
  // The menu entry follows the bundle verified in place. The product is installed either way:
  // a data folder that cannot be written (an expected failure) leaves the entry as it was, and
  // the application is then opened directly.
  try {
    DesktopEntry::write(target, configuration);
  } catch (const std::exception&) {
  }
  return target;
}

}  // namespace kiv::NativeInstaller
