#pragma once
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
// is a writable directory outside any bundle and free of symbolic links; throws InstallerFailure.
std::filesystem::path target(const std::filesystem::path& parent, std::string_view productName);

// Moves the staged bundle to target atomically (an exchange when something is there), calls
// verify on target and rolls back when it throws. Throws RollbackFailure when the rollback
// fails, else InstallerFailure or verify's error.
void replace(const std::filesystem::path& staged, const std::filesystem::path& target,
             const std::function<void(const std::filesystem::path&)>& verify);

}  // namespace kiv::InstallPaths
