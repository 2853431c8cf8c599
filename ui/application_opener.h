#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop/desktop_application.h"

namespace kiv {

// Opens an installed application bundle; returns once it has been started, throws the error a
// user sees otherwise. May block briefly on the disk: called off the main thread.
using ApplicationOpener = std::function<void(const std::filesystem::path& bundle)>;

// Finds the desktop entry through which the installed bundle is opened; none when there is none.
// May block briefly on the disk: called off the main thread.
using DesktopEntryFinder = std::function<std::optional<platform::DesktopApplication>(
    const std::filesystem::path& bundle, const std::string& bundleIdentifier)>;

// Starts the bundle's Contents/MacOS/<CFBundleExecutable> detached from the installer. Throws
// the read or parse error of Info.plist, "invalidPackage" when it names no plain program file,
// or the start error of the program.
void openApplicationBundle(const std::filesystem::path& bundle);

// The user's desktop entry of the bundle identifier, loaded, when it starts exactly the bundle's
// program; none when it is missing or unusable, or starts another program (say, a copy in
// another folder), so the caller starts the bundle directly.
std::optional<platform::DesktopApplication> desktopEntryFor(const std::filesystem::path& bundle,
                                                            const std::string& bundleIdentifier);

}  // namespace kiv
