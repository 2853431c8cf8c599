#pragma once
#include <filesystem>
#include <string>

#include "config/install_configuration.h"

// The installed product in the desktop's menus: a freedesktop desktop entry named by the
// bundle identifier, and the bundle's icon in the user's hicolor theme.
namespace kiv::DesktopEntry {

// <data folder>/applications/<bundleIdentifier>.desktop
std::filesystem::path location(const std::string& bundleIdentifier);

// <data folder>/icons/hicolor/256x256/apps/<bundleIdentifier>.png
std::filesystem::path iconLocation(const std::string& bundleIdentifier);

// The program of a bundle: Contents/MacOS/<CFBundleExecutable>. Throws the read or parse error
// of Info.plist, or "invalidPackage" when it names no single file name.
std::filesystem::path program(const std::filesystem::path& bundle);

// Writes the entry of the installed, verified bundle: Exec and TryExec its program, Name its
// CFBundleDisplayName or CFBundleName (else the product name), Icon its CFBundleIconFile when
// that decodes, StartupWMClass the bundle identifier (the product names its windows so), each
// file written whole or not at all; an earlier entry and icon are replaced, and the temporaries
// an earlier, killed write left beside them are removed. Throws what program() throws, or the
// error of saving a file.
void write(const std::filesystem::path& bundle, const InstallConfiguration& configuration);

}  // namespace kiv::DesktopEntry
