/*
 * Deletes leftover sign-in token files from the product's credentials folder on a fresh
 * installation. It first checks the product name, and that no symbolic link lies between the home
 * directory and that folder.
 */
#include <array>
#include <string_view>

#include "config/installer_failure.h"
#include "install/install_paths.h"
#include "install/native_installer.h"
#include "platform/files/file_operations.h"
#include "platform/files/paths.h"
#include "platform/files/removal.h"

namespace kiv::NativeInstaller {

namespace fs = std::filesystem;

namespace {

// Matches the exact token names or their temporary siblings: "kiv-office.refresh-token.tmp.x"
// matches, "kiv-office.refresh-token.bak" does not.
bool isCredentialFile(std::string_view name) {
  static constexpr std::array<std::string_view, 2> kNames = {"kiv-office.refresh-token",
                                                             "kiv-office.apple-pending"};
  static constexpr std::array<std::string_view, 2> kPrefixes = {"kiv-office.refresh-token.tmp.",
                                                                "kiv-office.apple-pending.tmp."};
  for (std::string_view exact : kNames)
    if (name == exact) return true;
  for (std::string_view prefix : kPrefixes)
    if (name.starts_with(prefix)) return true;
  return false;
}

}  // namespace

void clearStaleCredentialsIfFreshInstall(bool targetExisted, const fs::path& homeDirectory,
                                         const std::string& productName) {
  // An installation over an existing target keeps its credentials.
  if (targetExisted) return;
  if (!InstallPaths::isAcceptedProductName(productName))
    throw InstallerFailure::fromKey("invalidPackage");

  const fs::path folder = platform::standardized(homeDirectory / "Library" / "Application Support" /
                                                 productName / "credentials");
  // The link check comes first, so the removals below only follow a path with no symbolic link
  // under the home directory.
  if (!platform::isFreeOfSymlinksBelow(folder, homeDirectory))
    throw InstallerFailure::fromKey("invalidPath");
  if (!platform::itemExists(folder)) return;
  if (!platform::isDirectory(folder)) throw InstallerFailure::fromKey("invalidPath");

  for (const std::string& name : platform::directoryEntries(folder))
    if (isCredentialFile(name)) platform::removeRecursively(folder / name);

  // The folder goes only when nothing else is left; any unrelated file keeps it.
  if (platform::directoryEntries(folder).empty()) platform::removeItem(folder);
}

}  // namespace kiv::NativeInstaller
