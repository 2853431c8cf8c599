#pragma once
#include <filesystem>

namespace kiv::platform {

// Whether someone other than this process's user and root may rename or remove what the folder
// holds: its owner, or, without the sticky bit, whoever may write it (every user, the members of
// its group besides this user, the users and groups its access list adds). Conservative: a
// folder that cannot be examined counts as shared.
bool othersMayRenameIn(const std::filesystem::path& folder);

}  // namespace kiv::platform
