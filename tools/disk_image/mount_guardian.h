#pragma once
#include <sys/types.h>

#include "tools/disk_image/mount_table.h"

namespace kiv::tools {

// Starts a background process, in a session of its own and holding nothing of its caller but
// ownerProcess (a process descriptor) and image, that detaches the mount (lazily, so that a busy
// mount goes too) as soon as the owner process ends while it is still mounted, and ends by
// itself once the mount is gone. A killed installer thus leaves nothing mounted. With image (the
// mounted file, open with a read lease; -1 for none) it also takes the mount down, its file
// system process killed first so that every read fails, when the lease is broken: someone opened
// the image for writing, and what is mounted is no longer what was checked. Throws ToolError.
void startMountGuardian(int ownerProcess, const MountEntry& mount, int image = -1);

}  // namespace kiv::tools
