/*
 * Asks the platform how many bytes the file system holding folder has free and throws the
 * localized "diskSpace" failure, naming both sizes, when fewer than needed are free.
 */
#include "checks/free_space.h"

#include "config/installer_failure.h"
#include "locale/localized.h"
#include "locale/size_text.h"
#include "platform/files/disk_space.h"

namespace kiv {

void requireFreeSpace(const std::filesystem::path& folder, uint64_t needed) {
  const uint64_t available = platform::fileSystemSpace(folder).available;
  if (available >= needed) return;
  throw InstallerFailure(L("diskSpace", {formattedSize(needed), formattedSize(available)}),
                         InstallerFailureReason::general);
}

}  // namespace kiv
