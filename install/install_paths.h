#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <string_view>

namespace kiv::InstallPaths {

// The folder the product is installed into: the build setting KIV_INSTALL_PARENT (by default
// "/Applications"), standardized.
const std::filesystem::path& defaultParent();

// Whether the product name is one of the two that may be installed (exact comparison).
bool isAcceptedProductName(std::string_view productName);

// The bundle "<productName>.app" inside the standardized parent, after checking that the parent
// is a writable directory outside any bundle, free of symbolic links (links above it are
// followed where only root can change them), and that no one but this user and root may rename
// in it or above it; throws InstallerFailure.
std::filesystem::path target(const std::filesystem::path& parent, std::string_view productName);

// Moves the staged bundle to target atomically (an exchange when something is there), calls
// verify on target and rolls back when it throws. Throws RollbackFailure when the rollback
// fails, else InstallerFailure or verify's error. Once the new bundle is verified, the bundle it
// replaced, now at the staged name, is removed (only that very bundle, and only as a whole); the
// error of that removal is returned, or null: the replacement has succeeded either way, and what
// the removal left stays at the staged name.
[[nodiscard]] std::exception_ptr replace(
    const std::filesystem::path& staged, const std::filesystem::path& target,
    const std::function<void(const std::filesystem::path&)>& verify);

}  // namespace kiv::InstallPaths
