#pragma once
#include <sys/types.h>

#include "tools/mount_table.h"

namespace kiv::tools {

// Starts a background process, in a session of its own and holding nothing of its caller but
// ownerProcess (a process descriptor), that detaches the mount (lazily, so that a busy mount
// goes too) as soon as the owner process ends while it is still mounted, and ends by itself once
// the mount is gone. A killed installer thus leaves nothing mounted. Throws ToolError.
void startMountGuardian(int ownerProcess, const MountEntry& mount);

}  // namespace kiv::tools
