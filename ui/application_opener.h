#pragma once
#include <filesystem>
#include <functional>

namespace kiv {

// Opens an installed application bundle; returns once it has been started, throws the error a
// user sees otherwise. May block briefly on the disk: called off the main thread.
using ApplicationOpener = std::function<void(const std::filesystem::path& bundle)>;

// Starts the bundle's Contents/MacOS/<CFBundleExecutable> detached from the installer. Throws
// the read or parse error of Info.plist, "invalidPackage" when it names no plain program file,
// or the start error of the program.
void openApplicationBundle(const std::filesystem::path& bundle);

}  // namespace kiv
