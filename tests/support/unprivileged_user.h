#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace kiv::testing {

// The user a root test process runs permission-sensitive steps as (root ignores permission
// bits); the current user otherwise.
uid_t unprivilegedUserId();

// Hands the item and everything below it (links themselves, never followed) to
// unprivilegedUserId(); does nothing when this process is not root.
void giveToUnprivilegedUser(const std::filesystem::path& path);

// Runs body in a child process as unprivilegedUserId() and returns the text body returned, or
// "threw: " and the error's text. Whatever body needs must be reachable by that user.
std::string asUnprivilegedUser(const std::function<std::string()>& body);

}  // namespace kiv::testing
